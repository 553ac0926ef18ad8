// File: path_batch.hpp
// PathBatch: gathers paths for PathTrie::insert_batch, so that a loop over
// many paths can hand them over a batch at a time.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "path_trie.hpp"

namespace tovrin {

// The bytes of every path added must stay where they are until the batch
// is flushed: the batch keeps views, not copies.
class PathBatch {
 public:
  explicit PathBatch(PathTrie& trie) : trie(trie) {}

  // What became of a path added.
  enum class Added {
    // It waits in the batch: its bytes are still in use.
    waits,
    // It is inserted, and so is every path added before it: no byte of
    // any is in use any more.
    inserted,
  };

  // Adds `path`, and inserts the batch once it is full; a trie too small
  // for batches to pay takes it at once. With `end`, the path's node goes
  // there once it is inserted.
  Added add(std::string_view path, NodeId* end = nullptr) {
    if (count == 0 && !trie.batches_pay()) {
      const NodeId node = trie.insert(path);
      if (end != nullptr) *end = node;
      return Added::inserted;
    }
    slots[count] = end;
    paths[count++] = path;
    if (count < PathTrie::kBatchSize) return Added::waits;
    flush();
    return Added::inserted;
  }

  // Inserts the paths added since the last flush, in the order added. If
  // an insertion throws, the paths before it stay inserted and the batch
  // is empty.
  void flush() {
    const std::size_t flushed = std::exchange(count, 0);
    NodeId ends[PathTrie::kBatchSize];
    trie.insert_batch(paths, flushed, ends);
    for (std::size_t i = 0; i < flushed; ++i) {
      if (slots[i] != nullptr) *slots[i] = ends[i];
    }
  }

 private:
  PathTrie& trie;
  std::string_view paths[PathTrie::kBatchSize];
  NodeId* slots[PathTrie::kBatchSize];
  std::size_t count = 0;
};

// Inserts `count` paths as inserting them one by one would (the same
// listing in every order), over up to `threads` threads when there are
// enough of them to split. Throws as insert does; what it throws leaves
// the paths before the one that failed inserted when it runs on one
// thread, and leaves the trie sound in any case. With `ends`, each path's
// node goes to its place there; `from` is the fewest paths split.
inline void insert_paths(PathTrie& trie, const std::string_view* paths, std::size_t count,
                         unsigned threads, NodeId* ends = nullptr, std::size_t from = PathTrie::kParallelFrom) {
  if (trie.insert_in_parallel(paths, count, threads, ends, from)) return;
  PathBatch batch(trie);
  for (std::size_t i = 0; i < count; ++i) batch.add(paths[i], ends != nullptr ? ends + i : nullptr);
  batch.flush();
}

}  // namespace tovrin
