// File: folder_totals.hpp
// FolderTotals: how many files and bytes lie at or below every node of a
// PathTrie, the way `du` adds them up, worked out in one pass over the
// nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "page_array.hpp"
#include "path_trie.hpp"

namespace tovrin {

// What lies at or below one node.
struct NodeUsage {
  // The sizes given to the node and to every node below it.
  std::uint64_t bytes;
  // The leaves at or below it that are not marked as folders: what
  // `find -type f` would count.
  std::uint32_t files;
  // The nodes at or below it, itself included: what `du --inodes` counts.
  std::uint32_t entries;
};

class FolderTotals {
 public:
  // The totals of every node of `trie`. Throws std::bad_alloc.
  explicit FolderTotals(const PathTrie& trie);

  const NodeUsage& of(NodeId id) const { return usage[id]; }
  // Whether the bytes at or below a node add up to more than 2^64 - 1: its
  // `bytes` are then not its total.
  bool past_64_bits(NodeId id) const { return !past.empty() && past[id]; }

  std::size_t memory_bytes() const { return usage.size() * sizeof(NodeUsage) + past.size() / 8; }

 private:
  PageArray<NodeUsage> usage;  // by node number
  std::vector<bool> past;      // by node number; empty if none is
};

}  // namespace tovrin
