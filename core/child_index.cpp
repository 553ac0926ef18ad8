// ChildIndex: a counting sort of the nodes by parent, and the kept orders
// of its runs.

#include "child_index.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "thread_pool.hpp"

namespace tovrin {

ChildIndex::ChildIndex(const PathTrie& trie)
    : entries(trie.size(), max_threads()),
      starts(std::size_t{trie.node_count()} + 2, max_threads()),
      nodes(trie.node_count()) {
  const unsigned threads = max_threads();
  if (threads >= kThreadsToBuildOver && trie.node_count() >= kBuiltOverThreadsFrom) {
    build_over_threads(trie, threads);
    return;
  }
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

// The same sort, each pass shared out over `threads` threads by node
// number. The counts go two places along, so that placing a node moves
// its parent's start (then one place along) to the next run's start, where
// it belongs, and nothing is shifted back. Threads placing children of one
// parent at once leave a run out of number order; each run is then sorted
// by number again, so the runs are what the serial sort makes. Every node
// read in the counting and placing passes is read in order; the last pass
// reads them all over the trie, but in parallel. It does about twice the
// work of the serial sort (the atomic counts, the number of each node
// placed and sorted): a first sorted listing of 3M-10M paths took 1.01-1.11
// times as long with it on 2 threads, as long on 4, 0.95-0.98 on 8 and
// 0.82-0.96 on 15.
void ChildIndex::build_over_threads(const PathTrie& trie, unsigned threads) {
  const NodeId count = trie.node_count();
  ThreadPool& pool = ThreadPool::shared();
  pool.run(threads, [&](unsigned t) {
    const auto [begin, end] = numbers_shared_out(count, t, threads);
    for (NodeId id = begin; id < end; ++id) {
      std::atomic_ref<NodeId>(starts[trie.node(id).parent + 2]).fetch_add(1, std::memory_order_relaxed);
    }
  });
  // The sums: each thread's stretch on its own, then the stretches' totals
  // carried along.
  auto share = [&](unsigned t, std::size_t total) { return total * t / threads; };
  std::vector<std::size_t> carried(threads + 1, 0);
  const std::size_t summed = std::size_t{count} + 2;
  pool.run(threads, [&](unsigned t) {
    NodeId sum = 0;
    for (std::size_t i = share(t, summed); i < share(t + 1, summed); ++i) sum = starts[i] += sum;
    carried[t + 1] = sum;
  });
  for (unsigned t = 0; t < threads; ++t) carried[t + 1] += carried[t];
  pool.run(threads, [&](unsigned t) {
    const auto add = static_cast<NodeId>(carried[t]);
    if (add == 0) return;
    for (std::size_t i = share(t, summed); i < share(t + 1, summed); ++i) starts[i] += add;
  });
  // Each node's number at its place, for now where its entry will go. A
  // parent's start, one place along, is where its next child goes; once
  // all are placed it is the next run's start.
  PageArray<NodeId> placed(trie.size(), threads);
  pool.run(threads, [&](unsigned t) {
    const auto [begin, end] = numbers_shared_out(count, t, threads);
    for (NodeId id = begin; id < end; ++id) {
      placed[std::atomic_ref<NodeId>(starts[trie.node(id).parent + 1]).fetch_add(1, std::memory_order_relaxed)] = id;
    }
  });
  std::vector<std::size_t> found(threads, 0);
  pool.run(threads, [&, first = runs_shared_out(threads)](unsigned t) {
    std::size_t folders_here = 0;
    for (NodeId parent = first[t]; parent < first[t + 1]; ++parent) {
      NodeId* const run = placed.get() + starts[parent];
      NodeId* const run_end = placed.get() + starts[parent + 1];
      if (!std::is_sorted(run, run_end)) std::sort(run, run_end);
      for (NodeId* at = run; at != run_end; ++at) {
        const NodeId id = *at;
        Entry& entry = entries[at - placed.get()];
        entry = {trie.node(id).key, starts[id], starts[id + 1]};
        if (entry.has_children()) {
          ++folders_here;
        } else if (trie.marked_folder(id)) {
          entry.begin = entry.end = kMarkedLeaf;
          ++folders_here;
        }
      }
    }
    found[t] = folders_here;
  });
  for (const std::size_t f : found) folders += f;
}

std::pair<NodeId, NodeId> ChildIndex::numbers_shared_out(NodeId count, unsigned t, unsigned threads) {
  const auto share = [&](unsigned at) { return static_cast<NodeId>(std::size_t{count} * at / threads); };
  return {std::max<NodeId>(1, share(t)), share(t + 1)};
}

std::vector<NodeId> ChildIndex::runs_shared_out(unsigned threads) const {
  const auto count = static_cast<NodeId>(nodes);
  const std::size_t total = starts[count];
  std::vector<NodeId> first(threads + 1, count);
  first[0] = 0;
  // Runs are laid out by node number, so the entries before a node's run
  // grow with it.
  for (unsigned t = 1; t < threads; ++t) {
    first[t] = static_cast<NodeId>(
        std::lower_bound(starts.get() + first[t - 1], starts.get() + count, total * t / threads) - starts.get());
  }
  return first;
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
