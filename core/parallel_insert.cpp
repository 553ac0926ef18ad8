// PathTrie::insert_in_parallel: a large batch of paths split over threads,
// with the same listing in every order as inserting them one by one.
//
// What a listing shows of insertion is, for each folder, its children in
// the order they were first inserted (in the hash order too, which is
// worked out from it). So the batch is split by the folder at a chosen
// depth (a group): every path of a group goes to the same part, and each
// part keeps its paths in input order. Then the children of every folder
// at or below that depth are made by one part, in input order.
//
//  1. The depth and the parts are chosen from a sample of the paths: the
//     shallowest depth at which the groups can be shared out evenly (the
//     paths under one top folder are often most of a listing).
//  2. The spine, on the calling thread, in input order: every path's group
//     folder is inserted (paths that end at or above the depth whole), so
//     the folders above the groups get their children in input order too.
//  3. The parts, one a thread: each path is walked from its group down,
//     through the trie's nodes (which no one changes meanwhile) and then
//     through nodes the part makes itself, in its own table and key arena.
//  4. The join, on the calling thread: the parts' nodes are numbered after
//     the trie's, a part after the other, each in the order it made them
//     (so children stay after their parents), and added to the child table;
//     the parts' key arenas are taken over as they are.
// Nodes are numbered otherwise than one-by-one insertion would number them,
// which nothing but the saved state shows, and the state loads to an equal
// trie.

#include <algorithm>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "path_batch.hpp"
#include "path_components.hpp"
#include "path_trie.hpp"
#include "thread_pool.hpp"

namespace tovrin {
namespace {

// How many paths the split is chosen from.
constexpr std::size_t kSampled = 4096;
// The deepest folders a batch is split by.
constexpr std::size_t kDeepestSplit = 8;
// A split is taken once its largest part would hold at most this much more
// than an even share (in tenths): the shallower the split, the fewer
// folders the spine inserts.
constexpr std::size_t kEvenEnough = 11;

constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

// Where the first `depth` components of `path` end (the absolute branch is
// the first of an absolute path); kWhole if the path has no component
// below them.
std::size_t group_end(std::string_view path, std::size_t depth) {
  std::size_t seen = 0;
  std::size_t start = 0;
  if (!path.empty() && path.front() == '/') {
    seen = 1;
    start = 1;
  }
  std::size_t end = seen == depth ? 1 : kWhole;
  bool below = false;
  for_each_component(path, start, [&](std::string_view, std::size_t stop) {
    if (seen == depth) {
      below = true;
      return false;
    }
    if (++seen == depth) end = stop;
    return true;
  });
  return below ? end : kWhole;
}

// Shares groups of the given sizes out over `parts`, largest first, each
// to the part that holds least so far; returns each group's part and the
// fullest part's size.
std::size_t share_out(const std::vector<std::size_t>& sizes, unsigned parts,
                      std::vector<unsigned>& part_of) {
  std::vector<std::size_t> order(sizes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  std::vector<std::size_t> held(parts, 0);
  part_of.assign(sizes.size(), 0);
  for (const std::size_t group : order) {
    const auto least = static_cast<unsigned>(std::min_element(held.begin(), held.end()) - held.begin());
    part_of[group] = least;
    held[least] += sizes[group];
  }
  return *std::max_element(held.begin(), held.end());
}

// The split a sample suggests: the depth of the groups, and the part of
// each group the sample saw, by its bytes.
struct Split {
  std::size_t depth = 0;
  std::unordered_map<std::string_view, unsigned> part_of;
};

Split choose_split(const std::string_view* paths, std::size_t count, unsigned parts) {
  const std::size_t sampled = std::min(count, kSampled);
  Split best;
  std::size_t best_fullest = kWhole;
  for (std::size_t depth = 1; depth <= kDeepestSplit; ++depth) {
    std::unordered_map<std::string_view, std::size_t> index;
    std::vector<std::size_t> sizes;
    std::vector<std::string_view> names;
    std::size_t grouped = 0;
    for (std::size_t i = 0; i < sampled; ++i) {
      const std::string_view path = paths[i * count / sampled];
      const std::size_t end = group_end(path, depth);
      if (end == kWhole) continue;
      const auto [at, added] = index.try_emplace(path.substr(0, end), sizes.size());
      if (added) {
        sizes.push_back(0);
        names.push_back(at->first);
      }
      ++sizes[at->second];
      ++grouped;
    }
    // Paths that end above the groups are inserted by the spine, alone:
    // they count as a part of their own.
    std::vector<unsigned> part_of;
    const std::size_t fullest = std::max(share_out(sizes, parts, part_of), sampled - grouped);
    if (fullest < best_fullest) {
      best_fullest = fullest;
      best.depth = depth;
      best.part_of.clear();
      for (std::size_t g = 0; g < names.size(); ++g) best.part_of.emplace(names[g], part_of[g]);
    }
    if (fullest * parts * 10 <= sampled * kEvenEnough) break;
  }
  return best;
}

}  // namespace

// A path of a part: which one, the folder its group is and where the rest
// of it starts.
struct PathTrie::PartPath {
  std::size_t index;
  NodeId group;
  std::size_t rest;
};

// What a part makes: nodes below the trie's, numbered from 1 in the order
// made, a table to find them and the keys they hold.
struct PathTrie::Part {
  // A node as a part names it: one of the trie's, or the part's own node
  // number `id` (from 1).
  struct NodeRef {
    NodeId id;
    bool own;
    std::uint64_t name() const { return own ? std::uint64_t{id} | std::uint64_t{1} << 32 : id; }
  };
  struct Node {
    const char* key;
    std::uint64_t hash;  // the component's, until the join makes it the child table's
    NodeRef parent;
  };
  std::vector<PartPath> paths;
  std::vector<Node> nodes{Node{}};  // number 0 is no node
  ChildTable table = ChildTable::make();
  KeyArena keys;
  std::vector<NodeRef> marks;
  bool probed_long = false;

  std::uint32_t hash_of(std::uint64_t key_hash, NodeRef parent) const {
    return child_hash_of(key_hash, parent.name());
  }
  NodeId find(std::string_view key, std::uint64_t key_hash, NodeRef parent) const {
    return table.find(hash_of(key_hash, parent), [&](NodeId id) {
      const Node& node = nodes[id];
      return node.parent.id == parent.id && node.parent.own == parent.own && node.hash == key_hash &&
             decode_key(node.key) == key;
    });
  }
  NodeId add(std::string_view key, std::uint64_t key_hash, NodeRef parent) {
    const auto count = static_cast<NodeId>(nodes.size());
    if (table.full(count)) {
      table.grow(count, [this](NodeId id) { return hash_of(nodes[id].hash, nodes[id].parent); });
    }
    nodes.push_back({keys.store(key), key_hash, parent});
    if (table.add(hash_of(key_hash, parent), count)) probed_long = true;
    return count;
  }
};

void PathTrie::build_part(Part& part, const std::string_view* paths) const {
  using NodeRef = Part::NodeRef;
  struct Link {
    std::size_t end;
    NodeRef node;
  };
  std::vector<Link> links;
  std::string_view previous;
  const bool strong = storage.strong_hash;
  for (const PartPath& item : part.paths) {
    const std::string_view path = paths[item.index];
    // Links shared with the part's previous path are taken from it, as
    // insert() does (shared_links).
    const std::size_t common = std::mismatch(path.begin(), path.begin() + std::min(path.size(), previous.size()),
                                             previous.begin())
                                   .first -
                               path.begin();
    std::size_t kept = 0;
    while (kept < links.size()) {
      const std::size_t end = links[kept].end;
      const bool shared = end < common || (end == common && (end == path.size() || path[end] == '/' ||
                                                             path[end - 1] == '/'));
      if (!shared) break;
      ++kept;
    }
    if (kept == 0) {
      links.clear();
      links.push_back({item.rest, {item.group, false}});
    } else {
      links.resize(kept);
    }
    NodeRef current = links.back().node;
    bool fresh = false;
    for_each_component(path, links.back().end, [&](std::string_view component, std::size_t end) {
      const std::uint64_t key_hash = component_hash(component, strong);
      NodeId found = kRootId;
      if (!current.own) {
        found = find_child(current.id, component, child_hash_of(key_hash, current.id));
        if (found != kRootId) {
          current = {found, false};
          links.push_back({end, current});
          return true;
        }
      }
      if (!fresh) found = part.find(component, key_hash, current);
      if (found == kRootId) {
        found = part.add(component, key_hash, current);
        fresh = true;
      }
      current = {found, true};
      links.push_back({end, current});
      return true;
    });
    if (path.back() == '/') part.marks.push_back(current);
    previous = path;
  }
}

void PathTrie::join_part(Part& part) {
  // Taken over first: the nodes point into it.
  storage.keys.adopt(std::move(part.keys));
  const NodeId base = node_total - 1;  // the part's node 1 becomes base + 1
  auto global = [base](Part::NodeRef ref) { return ref.own ? base + ref.id : ref.id; };
  for (std::size_t i = 1; i < part.nodes.size(); ++i) {
    Part::Node& node = part.nodes[i];
    node.hash = child_hash_of(node.hash, global(node.parent));
  }
  // The groups these nodes go to are all over a large table: each is asked
  // for well before it is written (as ChildTable::grow does).
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 1; i < part.nodes.size(); ++i) {
    if (i + kAhead < part.nodes.size()) {
      storage.children.prefetch(static_cast<std::uint32_t>(part.nodes[i + kAhead].hash));
    }
    const Part::Node& node = part.nodes[i];
    reserve_node();
    const NodeId id = node_total++;
    const auto hash = static_cast<std::uint32_t>(node.hash);
    node_at(id) = {node.key, global(node.parent), hash};
    if (storage.children.add(hash, id) && !storage.strong_hash) storage.probed_long = true;
  }
  if (part.nodes.size() > 1) note_change();
  for (const Part::NodeRef mark : part.marks) mark_folder(global(mark));
}

bool PathTrie::insert_in_parallel(const std::string_view* paths, std::size_t count, unsigned threads) {
  if (threads < 2 || count < kParallelFrom) return false;
  // The parts' nodes are counted only once they are made: a batch that
  // could take the trie past its limit goes one by one, which stops where
  // the limit is reached.
  std::size_t most = 0;
  for (std::size_t i = 0; i < count; ++i) most += paths[i].size() / 2 + 1;
  if (most >= max_nodes - node_total) return false;

  const Split split = choose_split(paths, count, threads);
  std::vector<Part> parts(threads);
  // The spine, and each path's part. A group is known by its folder: two
  // spellings of one folder ("a//b", "a/b") go to the same part.
  std::unordered_map<std::string_view, NodeId> folder_of;
  std::unordered_map<NodeId, unsigned> part_of;
  std::string_view last_group;
  NodeId last_folder = kRootId;
  unsigned last_part = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view path = paths[i];
    const std::size_t end = group_end(path, split.depth);
    if (end == kWhole) {
      insert(path);
      continue;
    }
    const std::string_view group = path.substr(0, end);
    if (group != last_group || last_folder == kRootId) {
      const auto [at, added] = folder_of.try_emplace(group, kRootId);
      if (added) {
        insert(group);
        at->second = *locate(group);
      }
      last_group = group;
      last_folder = at->second;
      const auto [chosen, new_folder] = part_of.try_emplace(last_folder, 0);
      if (new_folder) {
        const auto sampled = split.part_of.find(group);
        if (sampled != split.part_of.end()) {
          chosen->second = sampled->second;
        } else {
          // A folder the sample missed goes to the part with fewest paths.
          unsigned least = 0;
          for (unsigned p = 1; p < threads; ++p) {
            if (parts[p].paths.size() < parts[least].paths.size()) least = p;
          }
          chosen->second = least;
        }
      }
      last_part = chosen->second;
    }
    parts[last_part].paths.push_back({i, last_folder, end});
  }

  bool made = true;
  try {
    ThreadPool::shared().run(threads, [&](unsigned p) { build_part(parts[p], paths); });
  } catch (const std::bad_alloc&) {
    made = false;
  }
  for (const Part& part : parts) made = made && !part.probed_long;
  if (!made) {
    // Out of memory, or names that collide in a part's table: the parts
    // are dropped, and the paths go one by one, which deals with either.
    parts.clear();
    PathBatch batch(*this);
    for (std::size_t i = 0; i < count; ++i) batch.add(paths[i]);
    batch.flush();
    return true;
  }
  std::size_t added = 0;
  for (const Part& part : parts) added += part.nodes.size() - 1;
  try {
    reserve(static_cast<NodeId>(node_total + added));
    for (Part& part : parts) join_part(part);
  } catch (...) {
    settle_hash();
    throw;
  }
  settle_hash();
  return true;
}

}  // namespace tovrin
