// FolderTotals: one pass down the node numbers adds each node into its
// parent's totals.

#include "folder_totals.hpp"

#include "thread_pool.hpp"

namespace tovrin {

FolderTotals::FolderTotals(const PathTrie& trie)
    : usage(trie.node_count(), max_threads()) {
  const NodeId total = trie.node_count();
  if (trie.sized_count() != 0) {
    for (NodeId id = 1; id < total; ++id) usage[id].bytes = trie.node_size(id);
  }
  // A child's number is larger than its parent's (path_trie.hpp): going
  // down the numbers, a node's totals are whole once its turn comes, and
  // only then added to its parent's. The root's are not kept: it is no
  // path, and absolute and relative paths would only add up there.
  for (NodeId id = total - 1; id >= 1; --id) {
    NodeUsage& own = usage[id];
    own.entries += 1;
    if (own.entries == 1 && !trie.marked_folder(id)) own.files = 1;
    const NodeId parent = trie.node(id).parent;
    if (parent == kRootId) continue;
    NodeUsage& above = usage[parent];
    // A total past 2^64 - 1 stays at that and is marked, with every total
    // above it; the others stay exact.
    if (__builtin_add_overflow(above.bytes, own.bytes, &above.bytes) || (!past.empty() && past[id])) {
      above.bytes = UINT64_MAX;
      if (past.empty()) past.resize(total);
      past[parent] = true;
    }
    above.files += own.files;
    above.entries += own.entries;
  }
}

}  // namespace tovrin
