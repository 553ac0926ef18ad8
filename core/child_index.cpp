// ChildIndex: a counting sort of the nodes by parent, and the kept orders
// of its runs.

#include "child_index.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

#include "thread_pool.hpp"

namespace tovrin {

ChildIndex::ChildIndex(const PathTrie& trie)
    : entries(trie.size(), max_threads()),
      starts(std::size_t{trie.node_count()} + 1, max_threads()),
      nodes(trie.node_count()) {
  const NodeId count = trie.node_count();
  // First each node's number of children, one place along; then their sums.
  for (NodeId id = 1; id < count; ++id) ++starts[trie.node(id).parent + 1];
  for (NodeId id = 0; id < count; ++id) starts[id + 1] += starts[id];
  // Placing a node moves its parent's start along. A child's number is
  // larger than its parent's (path_trie.hpp), so when node `id` is placed
  // nothing has been placed in its own run or in the next node's yet:
  // starts[id] and starts[id + 1] are still the bounds of its children.
  for (NodeId id = 1; id < count; ++id) {
    const TrieNode& node = trie.node(id);
    Entry& entry = entries[starts[node.parent]++];
    entry = {node.key, starts[id], starts[id + 1]};
    if (entry.has_children()) {
      ++folders;
    } else if (trie.marked_folder(id)) {
      entry.begin = entry.end = kMarkedLeaf;
      ++folders;
    }
  }
  // Every start has moved to its run's end, which is the next run's start:
  // shift them back by one run.
  std::copy_backward(starts.get(), starts.get() + count, starts.get() + count + 1);
  starts[0] = 0;
}

const NodeId* ChildIndex::node_numbers(const PathTrie& trie) const {
  if (numbers) return numbers.get();
  // Placed as the constructor placed the entries: each run filled in
  // increasing number, from where it starts.
  const NodeId count = trie.node_count();
  PageArray<NodeId> made(trie.size(), max_threads());
  PageArray<NodeId> next(count, max_threads());
  for (NodeId id = 0; id < count; ++id) next[id] = starts[id];
  for (NodeId id = 1; id < count; ++id) made[next[trie.node(id).parent]++] = id;
  numbers = std::move(made);
  return numbers.get();
}

std::unique_ptr<std::uint32_t[]> ChildIndex::new_order() const {
  return std::unique_ptr<std::uint32_t[]>(new (std::nothrow) std::uint32_t[nodes - 1]);
}

}  // namespace tovrin
