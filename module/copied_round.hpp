// CopiedRound: a stretch of a large list or tuple read over threads, with
// the interpreter lock held, into copies of its paths; then inserted over
// threads without the lock.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "../core/byte_buffer.hpp"
#include "../core/path_trie.hpp"
#include "path_argument.hpp"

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

  // Inserts the first `count` paths read, in order, without the
  // interpreter lock, over up to `threads` threads.
  void insert(PathTrie& trie, std::size_t count, unsigned threads) const;

  // The bytes the last read copied.
  std::size_t bytes() const;

 private:
  struct Stretch {
    ByteBuffer bytes;
    std::vector<std::size_t> others;  // the items it left to the calling thread, by place in the round
  };

  std::vector<std::string_view> paths;
  std::vector<Stretch> stretches;
  ByteBuffer other_bytes;
};

}  // namespace tovrin::bindings
