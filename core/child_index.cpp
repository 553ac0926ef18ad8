// ChildIndex: a counting sort of the nodes by parent.

#include "child_index.hpp"

namespace tovrin {

ChildIndex::ChildIndex(const PathTrie& trie)
    : starts(std::size_t{trie.node_count()} + 1, 0), runs(trie.size()) {
  const NodeId count = trie.node_count();
  for (NodeId id = 1; id < count; ++id) ++starts[trie.node(id).parent + 1];
  for (NodeId id = 0; id < count; ++id) starts[id + 1] += starts[id];
  // Filling moves each start to the end of its run, which is the start of
  // the next one; shifting by one puts them back.
  for (NodeId id = 1; id < count; ++id) runs[starts[trie.node(id).parent]++] = id;
  for (NodeId id = count; id > 0; --id) starts[id] = starts[id - 1];
  starts[0] = 0;
}

}  // namespace tovrin
