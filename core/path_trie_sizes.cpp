// PathTrie's sizes (declared with the class, in path_trie.hpp): giving
// nodes sizes, one at a time or with a batch of paths, and the totals
// worked out from them.

#include "path_trie.hpp"

#include <algorithm>
#include <vector>

#include "folder_totals.hpp"
#include "path_batch.hpp"
#include "thread_pool.hpp"

namespace tovrin {

void PathTrie::reserve_sizes(std::size_t nodes) {
  if (nodes <= storage.sizes.size()) return;
  // Grown by half again at least, as nodes are mostly sized in increasing
  // number; the marks grown first, so that a failure of either leaves the
  // sizes as they were (longer marks, all zero, mark nothing).
  const std::size_t wanted = std::max({nodes, std::size_t{node_total}, storage.sizes.size() * 3 / 2});
  storage.sized_marks.grow(wanted / 64 + 1);
  storage.sizes.grow(wanted);
}

void PathTrie::set_node_size(NodeId id, std::uint64_t size) {
  reserve_sizes(std::size_t{id} + 1);
  std::uint64_t& bits = storage.sized_marks[id / 64];
  const std::uint64_t bit = std::uint64_t{1} << (id % 64);
  if ((bits & bit) == 0) {
    bits |= bit;
    ++storage.sized;
  }
  storage.sizes[id] = size;
  ++size_change_count;
  kept_totals.reset();
}

void PathTrie::insert_with_sizes(const std::string_view* paths, const std::uint64_t* sizes,
                                 std::size_t count, unsigned threads) {
  std::vector<NodeId> nodes(count);
  insert_paths(*this, paths, count, threads, nodes.data());
  // Room for every size first: from here on nothing throws. A path with no
  // components (".") names no stored prefix, and takes no size.
  NodeId last = 0;
  for (const NodeId node : nodes) last = std::max(last, node);
  reserve_sizes(std::size_t{last} + 1);
  // Each thread gives the sizes of the nodes in its own stretch of
  // numbers, whole words of marks each, reading every path in input order:
  // of a path given twice, the last size stays, as one by one.
  const unsigned parts = count < kParallelFrom ? 1 : threads;
  const std::size_t words = std::size_t{last} / 64 + 1;
  auto give = [&](unsigned part) {
    const std::size_t from = words * part / parts * 64;
    const std::size_t to = words * (part + 1) / parts * 64;
    std::size_t added = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const NodeId node = nodes[i];
      if (node < from || node >= to || node == kRootId) continue;
      std::uint64_t& bits = storage.sized_marks[node / 64];
      const std::uint64_t bit = std::uint64_t{1} << (node % 64);
      added += (bits & bit) == 0 ? 1 : 0;
      bits |= bit;
      storage.sizes[node] = sizes[i];
    }
    return added;
  };
  if (parts == 1) {
    // One path a call, often (insert() with a size): no more than the loop.
    storage.sized += give(0);
  } else {
    std::vector<std::size_t> newly(parts, 0);
    ThreadPool::shared().run(parts, [&](unsigned part) { newly[part] = give(part); });
    for (const std::size_t added : newly) storage.sized += added;
  }
  if (count != 0) {
    size_change_count += count;
    kept_totals.reset();
  }
}

std::shared_ptr<const FolderTotals> PathTrie::totals() const {
  if (!kept_totals) kept_totals = std::make_shared<const FolderTotals>(*this);
  return kept_totals;
}

}  // namespace tovrin
