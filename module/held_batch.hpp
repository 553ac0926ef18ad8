// File: held_batch.hpp
// HeldBatch: a PathBatch of paths read from Python objects, each object
// held by a reference until its path is inserted.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string_view>
#include <utility>

#include "../core/path_batch.hpp"

namespace tovrin::bindings {

// A batch keeps views into its objects' bytes, and Python code may run
// before it is flushed (a failed UTF-8 encoding allocates an exception,
// and with it may run the collector; an iterator's __next__ runs anything):
// a reference keeps each str or bytes, and so its bytes, alive. Only
// immutable objects may be added: a bytearray could be resized meanwhile.
class HeldBatch {
 public:
  explicit HeldBatch(PathTrie& trie) : trie(trie), batch(trie) {}
  HeldBatch(const HeldBatch&) = delete;
  HeldBatch& operator=(const HeldBatch&) = delete;
  ~HeldBatch() { release(); }

  // Adds the path `bytes` of the str or bytes `owner`. A trie too small for
  // batches to pay takes it at once, with nothing to hold.
  void add(pybind11::object owner, std::string_view bytes) {
    if (count == 0 && !trie.batches_pay()) return trie.insert(bytes);
    held[count++] = std::move(owner);
    batch.add(bytes);
    if (count == PathTrie::kBatchSize) release();
  }

  // Inserts what was added. The references go after the insertion:
  // dropping one may run a finaliser.
  void flush() {
    try {
      batch.flush();
    } catch (...) {
      release();
      throw;
    }
    release();
  }

 private:
  // PathBatch flushes itself when full: the references of that batch can go.
  void release() {
    for (std::size_t i = 0; i < count; ++i) held[i] = pybind11::object();
    count = 0;
  }

  PathTrie& trie;
  PathBatch batch;
  pybind11::object held[PathTrie::kBatchSize];
  std::size_t count = 0;
};

}  // namespace tovrin::bindings
