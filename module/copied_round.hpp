// CopiedRound: a stretch of a large list or tuple read over threads, with
// the interpreter lock held, into copies of its paths; then inserted over
// threads without the lock.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "../core/byte_buffer.hpp"
#include "../core/path_trie.hpp"
#include "path_argument.hpp"
#include "python_reentry.hpp"

namespace tovrin::bindings {

// Copies rather than references: holding each item means a write to every
// object, on the calling thread, and another to let it go, each one a
// cache miss in a shuffled list (they were two fifths of that thread's
// time); a copy is made on any thread, and stays right whatever other
// threads do to the list while the round is inserted.
class CopiedRound {
 public:
  CopiedRound() = default;
  CopiedRound(const CopiedRound&) = delete;
  CopiedRound& operator=(const CopiedRound&) = delete;

  // Reads items [first, first + count) of the list or tuple `sequence`,
  // which must not change meanwhile: the caller holds the interpreter lock
  // and runs no Python code. Exact str in their compact ASCII form and
  // exact bytes are copied on every thread; any other item is read after,
  // on this thread, as load_path reads it. Returns how many items were
  // read: all, or those before the first item load_path refuses, which is
  // then held in `refused` and its error left in `load` (with `failed`,
  // the Python error is left set). Reading that item may have run Python
  // code, and changed the list.
  std::size_t read(PyObject* sequence, std::size_t first, std::size_t count, unsigned threads,
                   pybind11::object& refused, PathLoad& load);

  // Path `i` of those the last read read.
  std::string_view path(std::size_t i) const { return paths[i]; }

  // Inserts the first `count` paths read, in order, without the
  // interpreter lock, over up to `threads` threads; with `sizes`, each
  // path's node takes the size at its place there.
  void insert(PathTrie& trie, std::size_t count, unsigned threads, const std::uint64_t* sizes = nullptr) const;

  // Whether the list or tuple `sequence` is better read in rounds, on
  // `threads` threads, than one item at a time: when it holds at least
  // kSplitFrom items and, below PathTrie::kParallelFrom, when a sample of
  // them does not look like a listing in the order of a walk (which one
  // thread inserts faster than copies split would be).
  static bool worth_reading(PyObject* sequence, unsigned threads);
  // The fewest copies a round splits over threads: as many as the first
  // round holds. Copies lie side by side, as an Arrow column's paths do,
  // and split as early: from a shuffled list of 100k-200k paths on 2 and
  // 15 threads in 0.6 and 0.17-0.45 of one thread's time.
  static constexpr std::size_t kSplitFrom = kStepsBetweenSignalChecks;

  // How many items the first round reads, and the next after one of
  // `count`: rounds start as long as the stretch between two looks for a
  // signal in a loop that reads one path at a time, so that a signal
  // handler that changes the list early finds the call as early as such
  // a loop, and grow fourfold up to 1M paths or about 128 MB of copies.
  // Each round split over threads has costs of its own, whatever its
  // length (on 15 threads a shuffled list of 400k-1M paths took 0.7-0.8 of
  // the time that rounds doubling took).
  static std::size_t first_length();
  std::size_t next_length(std::size_t count) const;

 private:
  // Each on cache lines of its own: every copy moves its thread's length,
  // and stretches side by side would have the threads take turns at one
  // line.
  struct alignas(64) Stretch {
    ByteBuffer bytes;
    std::vector<std::size_t> others;  // the items it left to the calling thread, by place in the round
  };

  std::vector<std::string_view> paths;
  std::vector<Stretch> stretches;
  ByteBuffer other_bytes;
};

}  // namespace tovrin::bindings
