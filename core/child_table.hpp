// File: child_table.hpp
// ChildTable: finds a node's child by the hash of (parent, component). Open
// addressing over groups of twelve slots, each group one 64-byte cache line
// holding a control byte per slot (0 when empty, otherwise 0x80 and seven
// bits of the hash) next to the slots' node numbers: one line read answers
// most probes, and a node is read only when seven more bits of its hash
// agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "keyed_hash.hpp"
#include "trie_node.hpp"

namespace tovrin {

// The table's hash of a child: its component's keyed hash (keyed_hash.hpp),
// the quick one unless `strong`, mixed with the parent's number so that
// equal names in different folders spread. It decides nothing but where
// the table keeps a node: no listing order depends on it.
inline std::uint64_t component_hash(std::string_view key, bool strong) {
  return strong ? keyed_hash(key) : quick_keyed_hash(key);
}
// The same from the component's hash: `parent` is any 64-bit name of the
// parent (work split over threads names the parents it made itself apart).
inline std::uint32_t child_hash_of(std::uint64_t key_hash, std::uint64_t parent) {
  std::uint64_t h = key_hash ^ (parent + 1) * 0x9E3779B97F4A7C15ULL;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}
inline std::uint32_t child_hash(NodeId parent, std::string_view key, bool strong) {
  return child_hash_of(component_hash(key, strong), parent);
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
      const Controls controls = group.controls();
      for (std::uint64_t hits = controls.matching(wanted); hits != 0; hits &= hits - 1) {
        const NodeId id = group.ids[slot_of(hits)];
        if (matches(id)) return id;
      }
      if (controls.empty() != 0) return kRootId;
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
    const Controls controls = group.controls();
    const std::uint64_t hits = controls.matching(kLowBits * control_byte(hash));
    sure = true;
    if (hits != 0) return group.ids[slot_of(hits)];
    sure = controls.empty() != 0;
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
    ChildTable larger = empty_larger(room);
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

  // An empty table twice as large as this one, or large enough for `room`
  // nodes, for a caller that fills it itself (as grow does). Throws
  // std::bad_alloc.
  ChildTable empty_larger(std::size_t room) const {
    std::size_t groups = 2 * (group_mask + 1);
    while (7 * kSlots * groups < 8 * room) groups *= 2;
    return make_groups(groups);
  }

  // Adds `id`, which must not be in the table; there must be room. Returns
  // whether it probed more than kLongProbe groups to find a free slot.
  bool add(std::uint32_t hash, NodeId id);

  // For threads that add at once, each to its own stretch of groups: the
  // number of groups, and the group a hash's probe starts at.
  std::size_t group_count() const { return group_mask + 1; }
  std::size_t home_group(std::uint32_t hash) const { return group_of(hash); }
  // Adds `id` as add() does if a free slot lies before group `end` (its
  // home group must come before `end`, and the probe does not wrap).
  enum class Added { yes, probed_long, not_before_end };
  Added add_before(std::uint32_t hash, NodeId id, std::size_t end);

  // A probe sequence this long does not happen with hashes an attacker
  // cannot predict: simulated with random hashes at the table's load of up
  // to 7/8, the longest insertion probe was 20-33 groups over 40k nodes,
  // 44-54 over 1M and 63-73 over 10M, growing with the logarithm of the
  // size. Crafted names reach it after about 1,500 of them.
  static constexpr std::size_t kLongProbe = 128;

  std::size_t capacity() const { return kSlots * (group_mask + 1); }
  std::size_t memory_bytes() const { return (group_mask + 2) * sizeof(Group); }

 private:
  // Twelve slots: their control bytes and ids fill a group, one cache line.
  static constexpr std::size_t kSlots = 12;
  static constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
  static constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  // Bit 7 of each byte of `x` that is zero (and perhaps of a byte above a
  // zero one: callers check every hit).
  static std::uint64_t zero_bytes(std::uint64_t x) { return (x - kLowBits) & ~x & kHighBits; }

  // A group's control bytes as two words, slots 0-7 and 8-11; the last
  // four bytes of the second are no slot, and every answer leaves them out.
  // Hits are bit 7 of a slot's byte, slots 8-11 shifted above the first
  // word's by the pair (slot_of reads them back).
  struct Controls {
    static constexpr std::uint64_t kSecondSlots = 0x80808080ULL;
    std::uint64_t first;
    std::uint64_t second;
    // Slots whose control byte is the one of `wanted` (repeated in every
    // byte), as a pair of masks folded into one: see slot_of.
    std::uint64_t matching(std::uint64_t wanted) const {
      return fold(zero_bytes(first ^ wanted), zero_bytes(second ^ wanted) & kSecondSlots);
    }
    // Empty slots, likewise; exact for the lowest one.
    std::uint64_t empty() const {
      return fold(zero_bytes(first), zero_bytes(second) & kSecondSlots);
    }
    // Slots 0-7 keep bits 7, 15, ... 63; slots 8-11 move to bits 6, 14,
    // 22, 30, below those of the first word's bytes 0-3: each byte's bit
    // 7 is slot 0-7, its bit 6 slot 8-11 (only in bytes 0-3).
    static std::uint64_t fold(std::uint64_t low, std::uint64_t high) { return low | high >> 1; }
  };
  // The slot of the lowest bit of a folded mask: bit 7 of byte b is slot
  // b, bit 6 of byte b slot 8 + b. The lowest bit is the lowest flag of
  // one of the two words, so for empty() it is a slot that is empty.
  static std::size_t slot_of(std::uint64_t hits) {
    const int bit = __builtin_ctzll(hits);
    return (bit & 7) == 7 ? static_cast<std::size_t>(bit / 8) : 8 + static_cast<std::size_t>(bit / 8);
  }

  struct alignas(64) Group {
    unsigned char control[16];  // twelve slots, then four unused bytes
    NodeId ids[kSlots];
    Controls controls() const {
      Controls words;
      std::memcpy(&words.first, control, 8);
      std::memcpy(&words.second, control + 8, 8);
      return words;
    }
  };
  // Puts `id` in the lowest empty slot of `group`; false if it has none.
  static bool place(Group& group, std::uint32_t hash, NodeId id);
  static_assert(sizeof(Group) == 64);

  static ChildTable make_groups(std::size_t count);
  static std::uint64_t control_byte(std::uint32_t hash) { return 0x80 | (hash & 0x7F); }
  // The high bits of the hash pick the group, the low seven the control.
  std::size_t group_of(std::uint32_t hash) const {
    return static_cast<std::size_t>((std::uint64_t{hash} * (group_mask + 1)) >> 32);
  }

  // The bytes allocate_pages gave `block`: a line more than the groups.
  std::size_t block_bytes() const { return (group_mask + 2) * sizeof(Group); }

  Group* groups = nullptr;      // aligned to a cache line, within `block`
  void* block = nullptr;        // what allocate_pages gave, to free
  std::size_t group_mask = 0;  // a power of two of groups, minus one
};

}  // namespace tovrin
