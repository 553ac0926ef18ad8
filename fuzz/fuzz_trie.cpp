// A libFuzzer target for the trie core. The input is read as a program of
// operations (insert arbitrary bytes, look paths up, clear, list in every
// order, start, advance and move walks, save and load the state, load bytes
// as a state, insert with sizes and add them up) run against both the trie
// and a plain model of it; any difference, in content or in the order of
// siblings, and under AddressSanitizer any bad memory access, is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../core/folder_totals.hpp"
#include "../core/path_batch.hpp"
#include "../core/path_components.hpp"
#include "../core/path_listing.hpp"
#include "../core/path_trie.hpp"
#include "../core/path_trie_iterator.hpp"
#include "../core/trie_state.hpp"

namespace {

using tovrin::PathTrie;
using tovrin::PathTrieIterator;

#define CHECK(condition) \
  do {                   \
    if (!(condition)) std::abort(); \
  } while (0)

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
  bool empty() const { return offset >= size; }
  std::uint8_t byte() { return empty() ? 0 : data[offset++]; }
  // A path: the next bytes, with a few values mapped to '/' and '.' so that
  // separators and dot components are common.
  std::string path() {
    std::string out;
    for (std::size_t length = byte() % 48; length > 0 && !empty(); --length) {
      const std::uint8_t b = byte();
      out.push_back(b < 64 ? '/' : b < 96 ? '.' : b < 160 ? static_cast<char>('a' + b % 3)
                                                          : static_cast<char>(b));
    }
    return out;
  }

 private:
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset = 0;
};

// The plain design the trie must agree with, order of siblings included: a
// node per prefix, owning its children in a std::unordered_map keyed by
// std::string with the default hash, built by splitting each path and
// walking down from the root.
struct ReferenceNode {
  std::unordered_map<std::string, std::unique_ptr<ReferenceNode>> children;

  ReferenceNode& child(const std::string& key) {
    auto& slot = children[key];
    if (!slot) slot = std::make_unique<ReferenceNode>();
    return *slot;
  }

  void list(std::string& path, std::vector<std::string>& out) const {
    for (const auto& [key, node] : children) {
      const std::size_t length = path.size();
      if (length != 0 && path.back() != '/') path.push_back('/');
      path.append(key);
      out.push_back(path);
      node->list(path, out);
      path.resize(length);
    }
  }
};

// The components of `path` that the trie keeps, by the trie's own rule.
std::vector<std::string_view> kept_components(std::string_view path) {
  std::vector<std::string_view> kept;
  tovrin::for_each_component(path, 0, [&](std::string_view part, std::size_t) {
    kept.push_back(part);
    return true;
  });
  return kept;
}

// `path` as the listing spells the node it names ("" for the root).
std::string spelled_path(std::string_view path) {
  std::string spelled = !path.empty() && path.front() == '/' ? "/" : "";
  for (const std::string_view part : kept_components(path)) {
    if (!spelled.empty() && spelled.back() != '/') spelled.push_back('/');
    spelled.append(part);
  }
  return spelled;
}

// What the trie should hold: every canonical prefix, as the listing spells it.
struct Model {
  ReferenceNode reference;
  std::set<std::string> prefixes;
  // The prefixes named with a trailing '/': folders even with nothing below.
  std::set<std::string> marked;
  // What ends a walk of every path: a new prefix, or a clear. A new mark
  // alone changes no such walk's output.
  std::uint64_t changes = 0;

  void insert(std::string_view path) {
    if (path.empty()) return;
    std::string spelled = path.front() == '/' ? "/" : "";
    bool added = false;
    ReferenceNode* node = &reference;
    if (!spelled.empty()) {
      added |= prefixes.insert(spelled).second;
      node = &node->child("/");
    }
    for (const std::string_view part : kept_components(path)) {
      if (!spelled.empty() && spelled.back() != '/') spelled.push_back('/');
      spelled.append(part);
      node = &node->child(std::string(part));
      added |= prefixes.insert(spelled).second;
    }
    if (path.back() == '/' && !spelled.empty()) marked.insert(spelled);
    if (added) ++changes;
  }

  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    std::string path;
    reference.list(path, out);
    return out;
  }

  void clear() {
    // A new root, as clearing a trie makes: a cleared map would keep its
    // bucket count, and with it an order of its own.
    reference = ReferenceNode{};
    prefixes.clear();
    marked.clear();
    ++changes;
  }
};

std::optional<std::string> parent_of(const std::string& path) {
  if (path == "/") return std::nullopt;
  const auto cut = path.rfind('/');
  if (cut == std::string::npos) return std::nullopt;
  return cut == 0 ? std::string("/") : path.substr(0, cut);
}

// The listings in every order, folders only or not.
// The levels of a listed path from the top: "/" is the absolute branch.
std::size_t levels(const std::string& listed) {
  if (listed == "/") return 1;
  std::size_t count = listed.front() == '/' ? 1 : 0;
  return count + 1 + static_cast<std::size_t>(std::count(listed.begin() + 1, listed.end(), '/'));
}

// A listing of part of the trie equals the whole listing, filtered: the
// node `under` names and what lies below it, at most `depth` levels down.
void check_part(const PathTrie& trie, const std::string& under, std::size_t depth, bool dirs_only) {
  const auto node = trie.node_of_path(under);
  CHECK(node.has_value());
  tovrin::ListingOptions options{tovrin::SiblingOrder::sorted, dirs_only, *node, depth};
  const auto part = tovrin::get_all_unique_paths(trie, options);
  std::vector<std::string> expected;
  const std::size_t start = levels(under);
  for (const auto& listed : tovrin::get_all_unique_paths(trie, {tovrin::SiblingOrder::sorted, dirs_only})) {
    const bool below = listed == under ||
                       (listed.size() > under.size() && listed.compare(0, under.size(), under) == 0 &&
                        (under == "/" || listed[under.size()] == '/'));
    if (below && levels(listed) - start <= depth) expected.push_back(listed);
  }
  CHECK(part == expected);
  CHECK(tovrin::PathListing(trie, options).size() == expected.size());
}

std::vector<std::vector<std::string>> all_listings(const PathTrie& trie) {
  std::vector<std::vector<std::string>> out;
  for (const auto order : {tovrin::SiblingOrder::hash, tovrin::SiblingOrder::sorted,
                           tovrin::SiblingOrder::insertion}) {
    for (const bool dirs_only : {false, true}) {
      out.push_back(tovrin::get_all_unique_paths(trie, {order, dirs_only}));
    }
  }
  return out;
}

void check_listing(const PathTrie& trie, const Model& model) {
  const auto listing = tovrin::get_all_unique_paths(trie);
  // Every order holds the same paths; sorted and insertion orders are the
  // orders of the model's sorted set and of first insertion.
  for (const auto& other : all_listings(trie)) {
    CHECK(std::set<std::string>(other.begin(), other.end()).size() == other.size());
    CHECK(other.size() <= listing.size());
  }
  CHECK(listing.size() == trie.size());
  CHECK(std::set<std::string>(listing.begin(), listing.end()) == model.prefixes);
  CHECK(listing == model.listing());  // same paths, same order
  CHECK(listing.size() == model.prefixes.size());
  // Folders: the parents of prefixes, and the prefixes named as folders.
  std::set<std::string> folders(model.marked);
  for (const auto& path : model.prefixes) {
    if (const auto parent = parent_of(path)) folders.insert(*parent);
  }
  const auto dirs = tovrin::get_all_unique_paths(trie, {tovrin::SiblingOrder::sorted, true});
  CHECK(std::set<std::string>(dirs.begin(), dirs.end()) == folders);
  std::vector<std::string> ancestors;  // pre-order, each subtree unbroken
  for (const auto& path : listing) {
    const auto parent = parent_of(path);
    while (!ancestors.empty() && (!parent || ancestors.back() != *parent)) ancestors.pop_back();
    CHECK(!parent || !ancestors.empty());
    ancestors.push_back(path);
  }
}

struct Walk {
  PathTrieIterator iterator;
  std::uint64_t changes;
  std::size_t expected_count;
  std::vector<std::string> expected;  // the listing, ".." resolved
  std::size_t yielded = 0;
  bool ended = false;
  bool failed = false;
};

// A listed path with ".." resolved lexically, as a walk spells it: "/.."
// is "/", a relative path keeps the ".." it cannot climb, "" is ".".
std::string normalised(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  for (const std::string_view part : kept_components(path)) {
    if (part == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (part != ".." || !absolute) {
      kept.push_back(part);
    }
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(kept[i]);
  }
  return out.empty() ? "." : out;
}

void advance(Walk& walk, const Model& model) {
  try {
    const std::optional<std::string_view> next = walk.iterator.next();
    if (!next) {
      CHECK(walk.ended || (!walk.failed && walk.changes == model.changes));
      CHECK(walk.ended || walk.yielded == walk.expected_count);
      walk.ended = true;
      return;
    }
    const std::string path(*next);
    CHECK(!walk.ended && !walk.failed && walk.changes == model.changes);
    CHECK(walk.yielded < walk.expected_count);
    CHECK(path == walk.expected[walk.yielded]);
    ++walk.yielded;
  } catch (const tovrin::TrieChangedError&) {
    CHECK(!walk.ended && (walk.failed || walk.changes != model.changes));
    walk.failed = true;
  }
}

// The totals of every node against the plain sums over each node's
// ancestors.
void check_totals(const PathTrie& trie) {
  const tovrin::NodeId count = trie.node_count();
  std::vector<std::uint64_t> bytes(count, 0);
  std::vector<std::uint64_t> files(count, 0);
  std::vector<std::uint64_t> entries(count, 0);
  std::vector<bool> has_child(count, false);
  for (tovrin::NodeId id = 1; id < count; ++id) has_child[trie.node(id).parent] = true;
  for (tovrin::NodeId id = 1; id < count; ++id) {
    const bool file = !has_child[id] && !trie.marked_folder(id);
    for (tovrin::NodeId at = id; at != tovrin::kRootId; at = trie.node(at).parent) {
      bytes[at] += trie.node_size(id);  // small sizes: no overflow here
      files[at] += file ? 1 : 0;
      entries[at] += 1;
    }
  }
  const auto totals = trie.totals();
  for (tovrin::NodeId id = 1; id < count; ++id) {
    const tovrin::NodeUsage& usage = totals->of(id);
    CHECK(usage.bytes == bytes[id] && usage.files == files[id] && usage.entries == entries[id]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  PathTrie trie;
  trie.look_up_batches_from(0);  // batches of any size take the batched way
  Model model;
  std::deque<Walk> walks;  // references stay valid as walks are added
  while (!input.empty()) {
    switch (input.byte() % 12) {
      case 0: {
        const std::string path = input.path();
        trie.insert(path);
        model.insert(path);
        break;
      }
      case 1: {
        // Many paths at once, which crosses a batch now and then: the same
        // trie as one by one, insertion order included.
        std::vector<std::string> paths(input.byte() % 48);
        for (std::string& path : paths) path = input.path();
        tovrin::PathBatch batch(trie);
        for (const std::string& path : paths) {
          batch.add(path);
          model.insert(path);
        }
        batch.flush();
        break;
      }
      case 8: {
        const std::string path = input.path();
        CHECK(trie.find_prefix(path).has_value() == (model.prefixes.count(spelled_path(path)) == 1));
        break;
      }
      case 9: {
        // A saved state loads as the same trie, every order included.
        const auto loaded = tovrin::load_state(tovrin::save_state(trie));
        CHECK(all_listings(*loaded) == all_listings(trie));
        CHECK(loaded->same_contents(trie));  // folder marks and sizes too
        break;
      }
      case 11: {
        // Paths with sizes: each path's node takes the last size given to
        // it, and the totals add up as a pass over every node's ancestors
        // says.
        std::vector<std::string> paths(input.byte() % 8 + 1);
        std::vector<std::uint64_t> sizes;
        for (std::string& path : paths) {
          path = input.path();
          sizes.push_back(std::uint64_t{input.byte()} * 1000003);
        }
        const std::vector<std::string_view> views(paths.begin(), paths.end());
        trie.insert_with_sizes(views.data(), sizes.data(), views.size(), 1);
        for (const std::string& path : paths) model.insert(path);
        for (std::size_t i = 0; i < paths.size(); ++i) {
          const std::optional<tovrin::NodeId> node = trie.node_of_path(paths[i]);
          CHECK(node.has_value());
          if (*node == tovrin::kRootId) continue;
          std::uint64_t last = sizes[i];
          for (std::size_t later = i + 1; later < paths.size(); ++later) {
            if (trie.node_of_path(paths[later]) == node) last = sizes[later];
          }
          CHECK(trie.has_node_size(*node) && trie.node_size(*node) == last);
        }
        check_totals(trie);
        break;
      }
      case 10: {
        // Any bytes: a state or an InvalidStateError, never a bad access.
        std::string bytes = input.path();
        if (input.byte() % 2 == 0) bytes = tovrin::save_state(trie).substr(0, bytes.size()) + bytes;
        try {
          const auto loaded = tovrin::load_state(bytes);
          CHECK(tovrin::get_all_unique_paths(*loaded).size() == loaded->size());
        } catch (const tovrin::InvalidStateError&) {
        }
        break;
      }
      case 2:
        trie.clear();
        model.clear();
        break;
      case 3: {
        check_listing(trie, model);
        // And a part of it, under one of its paths, to a depth.
        const auto listing = tovrin::get_all_unique_paths(trie);
        if (!listing.empty()) {
          const std::string& under = listing[input.byte() % listing.size()];
          const std::uint8_t depth = input.byte();
          check_part(trie, under, depth >= 200 ? SIZE_MAX : depth % 4, depth % 2 == 1);
        }
        break;
      }
      case 4: {
        if (walks.size() >= 8) break;
        Walk walk{PathTrieIterator(trie), model.changes, trie.size(), {}};
        for (const std::string& path : tovrin::get_all_unique_paths(trie)) {
          walk.expected.push_back(normalised(path));
        }
        walks.push_back(std::move(walk));
        break;
      }
      case 5:
      case 6:
        if (!walks.empty()) {
          Walk& walk = walks[input.byte() % walks.size()];
          for (int steps = input.byte() % 8 + 1; steps > 0; --steps) advance(walk, model);
        }
        break;
      case 7:
        if (!walks.empty()) {
          // A moved-from walk ends at once; the new one carries on.
          Walk& walk = walks[input.byte() % walks.size()];
          PathTrieIterator moved(std::move(walk.iterator));
          CHECK(!walk.iterator.next());
          Walk carried{std::move(moved), walk.changes, walk.expected_count,
                       walk.expected, walk.yielded, walk.ended, walk.failed};
          walk.ended = true;
          walks.push_back(std::move(carried));
          if (walks.size() > 8) walks.pop_front();
        }
        break;
    }
  }
  return 0;
}
