// File: held_round.hpp
// HeldRound: paths (and their sizes, for a sized update) read from Python
// objects and inserted together, each object held by a reference until its
// path is in the trie; inserting bytes held so without the interpreter
// lock; and the helpers every loop that reads items of a Python iterable
// shares: a bad item's error, and asking for items ahead.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "../core/path_trie.hpp"
#include "path_argument.hpp"

namespace tovrin::bindings {

// Inserts `paths` with the interpreter lock released, over up to
// max_threads() threads. The bytes they view must stay where they are
// meanwhile, though other threads run: Arrow buffers the call holds, or
// str and bytes objects it holds references to.
// With `sizes` (as many as the paths, or nullptr), each path's node takes
// the size at its place. Without sizes, `split_from` paths at least are
// split over threads.
void insert_without_interpreter_lock(PathTrie& trie, const std::vector<std::string_view>& paths,
                                     const std::uint64_t* sizes = nullptr,
                                     std::size_t split_from = PathTrie::kParallelFrom);

// A round keeps views into its objects' bytes, and Python code may run
// before it is inserted (a failed UTF-8 encoding allocates an exception,
// and with it may run the collector; an iterator's __next__ runs
// anything): a reference keeps each str or bytes, and so its bytes, alive.
// Only immutable objects may be added: a bytearray could be resized
// meanwhile. Either every path of a round has a size or none has.
class HeldRound {
 public:
  explicit HeldRound(PathTrie& trie) : trie(trie) {}
  HeldRound(const HeldRound&) = delete;
  HeldRound& operator=(const HeldRound&) = delete;
  ~HeldRound() { release(); }

  // Adds the path `bytes` of the str or bytes `owner`, which is held until
  // the round is inserted.
  void add(pybind11::object owner, std::string_view bytes) {
    held.push_back(owner.release().ptr());
    paths.push_back(bytes);
  }
  void add(pybind11::object owner, std::string_view bytes, std::uint64_t size) {
    add(std::move(owner), bytes);
    sizes.push_back(size);
  }
  std::size_t size() const { return paths.size(); }

  // Inserts the round, in the order added: up to PathTrie::kBatchSize
  // paths on this thread, more over threads without the interpreter lock
  // (other threads may run meanwhile: the objects stay alive). The
  // references go after the insertion, as dropping one may run a
  // finaliser; they go if it fails too, with the paths before the failing
  // one inserted.
  void flush();

 private:
  void release();

  PathTrie& trie;
  std::vector<PyObject*> held;
  std::vector<std::string_view> paths;
  std::vector<std::uint64_t> sizes;
};

// The TypeError of update()'s item `position`, which load_path read as
// `load` (wrong_type or not_encodable).
[[noreturn]] void bad_item(PyObject* item, PathLoad load, std::size_t position);

// How far ahead of the item being read a loop over a list or tuple asks
// for the next items: the items of a shuffled list lie all over the heap,
// and a str's header and first bytes take that long to arrive.
inline constexpr Py_ssize_t kItemsAhead = 16;

// Item `at` of the list or tuple `sequence` (borrowed), having asked for
// the header and first bytes of the item kItemsAhead further on. It gives
// the item so that its call is kept: GCC takes a function that only
// prefetches for one without effects, and drops the call (measured: a
// shuffled list's update() took a fifth longer without the prefetches).
inline PyObject* item_prefetching_ahead(PyObject* sequence, Py_ssize_t at) {
  if (at + kItemsAhead < PySequence_Fast_GET_SIZE(sequence)) {
    const char* ahead = reinterpret_cast<const char*>(PySequence_Fast_GET_ITEM(sequence, at + kItemsAhead));
    __builtin_prefetch(ahead);
    __builtin_prefetch(ahead + 64);
  }
  return PySequence_Fast_GET_ITEM(sequence, at);
}

}  // namespace tovrin::bindings
