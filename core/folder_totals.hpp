// File: folder_totals.hpp
// FolderTotals: how many files and bytes lie at or below every node of a
// PathTrie, the way `du` adds them up, worked out in one pass over the
// nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "child_index.hpp"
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
  // The totals of every node of `trie`, beside `index`, its current child
  // index. Throws std::bad_alloc.
  FolderTotals(const PathTrie& trie, std::shared_ptr<const ChildIndex> index);

  const NodeUsage& of(NodeId id) const { return usage[id]; }
  // Whether the bytes at or below a node add up to more than 2^64 - 1: its
  // `bytes` are then not its total.
  bool past_64_bits(NodeId id) const { return !past.empty() && past[id]; }
  // The node whose entry lies at `position` of the index's entries
  // (ChildIndex::all_entries), as a listing's step gives it.
  NodeId node_at(std::size_t position) const { return nodes[position]; }
  const ChildIndex& index() const { return *index_; }

  std::size_t memory_bytes() const { return count * (sizeof(NodeUsage) + sizeof(NodeId)) + past.size() / 8; }

 private:
  std::shared_ptr<const ChildIndex> index_;
  std::unique_ptr<NodeUsage[]> usage;  // by node number
  std::unique_ptr<NodeId[]> nodes;     // by position in the index
  std::vector<bool> past;              // by node number; empty if none is
  std::size_t count;
};

}  // namespace tovrin
