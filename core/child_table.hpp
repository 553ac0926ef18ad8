// File: child_table.hpp
// ChildTable: finds a node's child by the hash of (parent, component). Open
// addressing over groups of eight slots, each group holding a control byte
// per slot (0 when empty, otherwise 0x80 and seven bits of the hash) next to
// the slots' node numbers: one cache line answers most probes, and a node
// is read only when seven more bits of its hash agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "keyed_hash.hpp"
#include "trie_node.hpp"

namespace tovrin {

// The table's hash of a child: its component's keyed hash (keyed_hash.hpp),
// mixed with the parent's number so that equal names in different folders
// spread. It decides nothing but where the table keeps a node: no listing
// order depends on it.
inline std::uint32_t child_hash(NodeId parent, std::string_view key) {
  std::uint64_t h = keyed_hash(key);
  h ^= (std::uint64_t{parent} + 1) * 0x9E3779B97F4A7C15ULL;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}

class ChildTable {
 public:
  ChildTable() = default;
  ChildTable(const ChildTable&) = delete;
  ChildTable& operator=(const ChildTable&) = delete;
  ChildTable(ChildTable&& other) noexcept;
  ChildTable& operator=(ChildTable&& other) noexcept;
  ~ChildTable();

  // A table for a few nodes. Throws std::bad_alloc.
  static ChildTable make();

  // The node with hash `hash` for which `matches(id)` holds; 0 (the root,
  // nobody's child) if there is none.
  template <typename Matches>
  NodeId find(std::uint32_t hash, Matches&& matches) const {
    const std::uint64_t wanted = kLowBits * control_byte(hash);
    for (std::size_t g = group_of(hash);; g = (g + 1) & group_mask) {
      const Group& group = groups[g];
      std::uint64_t controls;
      std::memcpy(&controls, group.control, 8);
      for (std::uint64_t hits = zero_bytes(controls ^ wanted); hits != 0; hits &= hits - 1) {
        const NodeId id = group.ids[__builtin_ctzll(hits) / 8];
        if (matches(id)) return id;
      }
      if (zero_bytes(controls) != 0) return kRootId;
    }
  }

  // What the home group of `hash` alone says about it, for callers that
  // look up many keys at once and wait on no one memory read: the first
  // node whose control byte matches (which the caller must still check),
  // or kRootId when the group says the table cannot hold it. `sure` is
  // false when the group is full with no match, so that only find() can
  // answer.
  NodeId first_candidate(std::uint32_t hash, bool& sure) const {
    const Group& group = groups[group_of(hash)];
    std::uint64_t controls;
    std::memcpy(&controls, group.control, 8);
    const std::uint64_t hits = zero_bytes(controls ^ (kLowBits * control_byte(hash)));
    sure = true;
    if (hits != 0) return group.ids[__builtin_ctzll(hits) / 8];
    sure = zero_bytes(controls) != 0;
    return kRootId;
  }

  // Starts loading the home group of `hash` into the cache.
  void prefetch(std::uint32_t hash) const { __builtin_prefetch(&groups[group_of(hash)]); }

  // Whether adding one more node needs grow() first.
  bool full(std::size_t nodes) const { return 8 * (nodes + 1) > 7 * capacity(); }

  // Rebuilds the table twice as large (or large enough for `room` nodes)
  // from the nodes 1 to count - 1, whose hashes `hash_of(id)` gives. Throws
  // std::bad_alloc and is then unchanged.
  template <typename HashOf>
  void grow(NodeId count, HashOf&& hash_of, std::size_t room = 0) {
    std::size_t groups = 2 * (group_mask + 1);
    while (7 * 8 * groups < 8 * room) groups *= 2;
    ChildTable larger = make_groups(groups);
    // By node number: the nodes are read in order, and the groups they land
    // in, which are all over the table, are asked for well before they are
    // written, so that many of those misses are waited on at once.
    constexpr NodeId kAhead = 16;
    for (NodeId id = 1; id < count; ++id) {
      if (id + kAhead < count) {
        __builtin_prefetch(&larger.groups[larger.group_of(hash_of(id + kAhead))], 1);
      }
      larger.add(hash_of(id), id);
    }
    *this = std::move(larger);
  }

  // Adds `id`, which must not be in the table; there must be room.
  void add(std::uint32_t hash, NodeId id);

  std::size_t capacity() const { return 8 * (group_mask + 1); }
  std::size_t memory_bytes() const { return (group_mask + 1) * sizeof(Group); }

 private:
  struct Group {
    unsigned char control[8];
    NodeId ids[8];
  };
  static constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
  static constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

  static ChildTable make_groups(std::size_t count);
  static std::uint64_t control_byte(std::uint32_t hash) { return 0x80 | (hash & 0x7F); }
  // The high bits of the hash pick the group, the low seven the control.
  // Bit 7 of each byte of `x` that is zero (and perhaps of a byte above a
  // zero one: callers check every hit).
  static std::uint64_t zero_bytes(std::uint64_t x) { return (x - kLowBits) & ~x & kHighBits; }
  std::size_t group_of(std::uint32_t hash) const {
    return static_cast<std::size_t>((std::uint64_t{hash} * (group_mask + 1)) >> 32);
  }

  Group* groups = nullptr;
  std::size_t group_mask = 0;  // a power of two of groups, minus one
};

}  // namespace tovrin
