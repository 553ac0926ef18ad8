// Saving and loading the state of a PathTrie.

#include "trie_state.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "path_components.hpp"
#include "varint.hpp"

namespace tovrin {
namespace {

// Turns a trie into a flat run of numbers and key bytes, and back. Saving walks the nodes by
// increasing number, so a parent always comes before its children; loading takes everything off
// the front of one Reader and replays the insertions, so each node gets its old number again. The
// magic alone tells the loader which sections follow the nodes, so both functions must agree on
// it.
constexpr std::string_view kMagic = "PTS1";
constexpr std::string_view kMagicWithMarks = "PTS2";
constexpr std::string_view kMagicWithSizes = "PTS3";

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest(bytes) {}

  std::uint64_t number() {
    std::uint64_t value;
    switch (read_varint(rest, value)) {
      case VarintRead::ok:
        return value;
      case VarintRead::cut_short:
        throw InvalidStateError("PathTrie state is cut short");
      case VarintRead::too_long:
        break;
    }
    throw InvalidStateError("PathTrie state holds a malformed number");
  }

  std::string_view bytes(std::uint64_t count) {
    // Tested first because substr would quietly clamp a count that is too large, and remove_prefix
    // past the end is undefined.
    if (count > rest.size()) throw InvalidStateError("PathTrie state is cut short");
    const std::string_view taken = rest.substr(0, count);
    rest.remove_prefix(count);
    return taken;
  }

  std::size_t left() const { return rest.size(); }

 private:
  std::string_view rest;
};

}  // namespace

std::string save_state(const PathTrie& trie) {
  const bool sized = trie.sized_count() != 0;
  // Sizes outrank marks: a trie with both is saved with the sizes' magic, which has room for the
  // two sections.
  std::string out(sized ? kMagicWithSizes : trie.has_marked_folders() ? kMagicWithMarks : kMagic);
  // Enough for the keys with their lengths, and most parent steps.
  out.reserve(kMagic.size() + 10 + trie.key_bytes() + 4 * std::size_t{trie.node_count()});
  append_varint(out, trie.size());
  for (NodeId id = 1; id < trie.node_count(); ++id) {
    const TrieNode& node = trie.node(id);
    const std::string_view key = node.key_view();
    // Node 5 under node 3 writes 2; under the root it writes 5. A step is never 0.
    append_varint(out, id - node.parent);
    append_varint(out, key.size());
    out.append(key);
  }
  // With sizes the marks' count is written even when it is 0, since the loader reads it for every
  // magic but the first.
  if (trie.has_marked_folders() || sized) {
    std::vector<NodeId> marked;
    for (NodeId id = 1; id < trie.node_count(); ++id) {
      if (trie.marked_folder(id)) marked.push_back(id);
    }
    append_varint(out, marked.size());
    NodeId previous = 0;
    for (const NodeId id : marked) {
      // Marked nodes 3, 4 and 9 are written as 3, 1, 5.
      append_varint(out, id - previous);
      previous = id;
    }
  }
  if (sized) {
    append_varint(out, trie.sized_count());
    NodeId previous = 0;
    for (NodeId id = 1; id < trie.node_count(); ++id) {
      if (!trie.has_node_size(id)) continue;
      append_varint(out, id - previous);
      append_varint(out, trie.node_size(id));
      previous = id;
    }
  }
  return out;
}

std::unique_ptr<PathTrie> load_state(std::string_view state, const Pause& pause) {
  Reader reader(state);
  // The min lets a state shorter than the magic fail the comparison below, as no state at all,
  // instead of as one cut short.
  const std::string_view magic = reader.bytes(std::min(state.size(), kMagic.size()));
  if (magic != kMagic && magic != kMagicWithMarks && magic != kMagicWithSizes) {
    throw InvalidStateError("not a PathTrie state");
  }
  const std::uint64_t count = reader.number();
  // Each node takes at least three bytes: no count can exceed that, which
  // also bounds what is reserved for it.
  if (count > reader.left() / 3 || count >= PathTrie::kMaxNodes) {
    throw InvalidStateError("PathTrie state is cut short");
  }
  auto trie = std::make_unique<PathTrie>();
  trie->reserve(static_cast<NodeId>(count + 1));
  // Whether a node has a child yet: the first child of a node cannot
  // repeat a sibling, so it needs no lookup.
  std::vector<bool> has_child(count + 1, false);
  for (NodeId id = 1; id <= count; ++id) {
    // If the pause throws, the half-built trie is freed by its unique_ptr.
    if (id % kStepsBetweenPauses == 0 && pause) pause();
    const std::uint64_t step = reader.number();
    // For node 5, steps 1 to 5 name parents 4 down to 0, all made already; 0 would name the node
    // itself.
    if (step == 0 || step > id) throw InvalidStateError("PathTrie state names a missing parent");
    const auto parent = static_cast<NodeId>(id - step);
    const std::string_view key = reader.bytes(reader.number());
    if (!is_component(key, parent == kRootId)) {
      throw InvalidStateError("PathTrie state holds a key that is no path component");
    }
    const NodeId made = has_child[parent] ? trie->find_or_add_child(parent, key)
                                          : trie->add_new_child(parent, key);
    // A key repeated under one parent gives back the earlier sibling's number, not a new one.
    // Later steps, marks and sizes count on the numbers matching.
    if (made != id) throw InvalidStateError("PathTrie state holds a path twice");
    has_child[parent] = true;
  }
  if (magic != kMagic) {
    const std::uint64_t marks = reader.number();
    // A state with sizes may mark no folder; one with marks only has some.
    if ((marks == 0 && magic == kMagicWithMarks) || marks > count) {
      throw InvalidStateError("PathTrie state marks a missing node");
    }
    std::uint64_t id = 0;
    for (std::uint64_t i = 0; i < marks; ++i) {
      const std::uint64_t step = reader.number();
      // Compared with what is left, as id + step could overflow. With count 10 and id 7, steps 1
      // to 3 pass; id never exceeds count, so the subtraction cannot wrap.
      if (step == 0 || step > count - id) throw InvalidStateError("PathTrie state marks a missing node");
      id += step;
      trie->mark_folder(static_cast<NodeId>(id));
    }
  }
  if (magic == kMagicWithSizes) {
    const std::uint64_t sized = reader.number();
    // Zero is refused because saving picks this magic only when some node has a size.
    if (sized == 0 || sized > count) throw InvalidStateError("PathTrie state sizes a missing node");
    std::uint64_t id = 0;
    for (std::uint64_t i = 0; i < sized; ++i) {
      const std::uint64_t step = reader.number();
      if (step == 0 || step > count - id) throw InvalidStateError("PathTrie state sizes a missing node");
      id += step;
      trie->set_node_size(static_cast<NodeId>(id), reader.number());
    }
  }
  if (reader.left() != 0) throw InvalidStateError("PathTrie state has bytes after its end");
  return trie;
}

}  // namespace tovrin
