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
  // number; both reserved before either grows, so that a failure changes
  // nothing.
  const std::size_t wanted = std::max({nodes, std::size_t{node_total}, storage.sizes.size() * 3 / 2});
  const std::size_t words = wanted / 64 + 1;
  storage.sizes.reserve(wanted);
  storage.sized_marks.reserve(words);
  storage.sizes.resize(wanted, 0);
  storage.sized_marks.resize(words, 0);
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
  for (std::size_t i = 0; i < count; ++i) {
    if (nodes[i] != kRootId) set_node_size(nodes[i], sizes[i]);
  }
}

std::shared_ptr<const FolderTotals> PathTrie::totals() const {
  if (!kept_totals) kept_totals = std::make_shared<const FolderTotals>(*this);
  return kept_totals;
}

}  // namespace tovrin
