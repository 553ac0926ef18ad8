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
  explicit HeldBatch(PathTrie& trie) : batch(trie) {}
  HeldBatch(const HeldBatch&) = delete;
  HeldBatch& operator=(const HeldBatch&) = delete;
  ~HeldBatch() { release(); }

  // Adds the path `bytes` of the str or bytes `owner`, which is held only
  // while its path waits in the batch; once the batch inserts its paths,
  // their references go.
  void add(pybind11::object owner, std::string_view bytes) {
    switch (batch.add(bytes)) {
      case PathBatch::Added::waits:
        held[count++] = std::move(owner);
        break;
      case PathBatch::Added::inserted:
        release();
        break;
    }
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
  // Drops the references of the paths the batch has inserted.
  void release() {
    for (std::size_t i = 0; i < count; ++i) held[i] = pybind11::object();
    count = 0;
  }

  PathBatch batch;
  pybind11::object held[PathTrie::kBatchSize];
  std::size_t count = 0;
};

}  // namespace tovrin::bindings
