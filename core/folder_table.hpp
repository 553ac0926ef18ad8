// File: folder_table.hpp
// FolderTable: from the hash of a folder's whole path to its node, so that
// a batch can find a path's folder with one lookup instead of one per
// level. A hash is no proof: whoever takes a node from here checks it by
// its keys (batch_insert.cpp). Nodes never move, so an entry once right
// stays right until the trie is cleared; a folder missing here is only
// found the long way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "keyed_hash.hpp"
#include "trie_node.hpp"

namespace tovrin {

class FolderTable {
 public:
  // The hash of a folder's path: that of its parent's path, the root's
  // being kQuickHashKey.k0, chained with the quick hash of its key.
  static std::uint64_t extend(std::uint64_t parent, std::string_view key) {
    return quick::fold(parent ^ kQuickHashKey.k1, quick_keyed_hash(key) ^ 0x9E3779B97F4A7C15ULL);
  }
  static std::uint64_t root() { return kQuickHashKey.k0; }

  // The node registered for `hash`; kRootId if none is.
  NodeId find(std::uint64_t hash) const {
    if (used == 0) return kRootId;
    for (std::size_t i = home(hash);; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.node == kRootId) return kRootId;
      if (slot.hash == hash) return slot.node;
    }
  }
  void prefetch(std::uint64_t hash) const {
    if (used != 0) __builtin_prefetch(&slots[home(hash)]);
  }
  // Registers `node` for `hash`, unless a node is registered for it. Throws
  // std::bad_alloc and is then unchanged.
  void add(std::uint64_t hash, NodeId node);

  std::size_t memory_bytes() const { return used == 0 ? 0 : (mask + 1) * sizeof(Slot); }

 private:
  // Twelve bytes: folders are about a tenth of the nodes, so the table
  // costs a byte or two a node.
  struct __attribute__((packed)) Slot {
    std::uint64_t hash;
    NodeId node;  // kRootId: empty
  };
  static_assert(sizeof(Slot) == 12);

  std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift); }
  void grow();

  std::unique_ptr<Slot[]> slots;
  std::size_t mask = 0;
  unsigned shift = 64;
  std::size_t used = 0;
};

}  // namespace tovrin
