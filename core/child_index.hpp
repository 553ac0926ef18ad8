// File: child_index.hpp
// ChildIndex: the children of every node of a PathTrie, each folder's as one
// contiguous run, gathered in two sequential passes over the nodes. Listings
// and walks build one when they start; the trie itself keeps none.
#pragma once

#include <span>
#include <vector>

#include "path_trie.hpp"

namespace tovrin {

class ChildIndex {
 public:
  // The runs come in insertion order (by increasing node number); callers
  // reorder a run in place before they visit it. Throws std::bad_alloc.
  explicit ChildIndex(const PathTrie& trie);

  std::span<NodeId> children(NodeId parent) {
    return {runs.data() + starts[parent], runs.data() + starts[parent + 1]};
  }
  bool has_children(NodeId id) const { return starts[id + 1] != starts[id]; }

 private:
  std::vector<NodeId> starts;  // node id -> start of its run; one more at the end
  std::vector<NodeId> runs;
};

}  // namespace tovrin
