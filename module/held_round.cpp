// HeldRound: a round inserted where it costs least, and its references
// dropped after; update()'s bad items.

#include "held_round.hpp"

#include <string>

#include "../core/path_batch.hpp"
#include "../core/thread_pool.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

void insert_without_interpreter_lock(PathTrie& trie, const std::vector<std::string_view>& paths,
                                     const std::uint64_t* sizes, std::size_t split_from) {
  if (paths.empty()) return;
  const unsigned threads = max_threads();
  const pybind11::gil_scoped_release released;
  if (sizes != nullptr) {
    trie.insert_with_sizes(paths.data(), sizes, paths.size(), threads);
  } else {
    insert_paths(trie, paths.data(), paths.size(), threads, nullptr, split_from);
  }
}

void HeldRound::flush() {
  try {
    if (paths.size() <= PathTrie::kBatchSize) {
      // Too few to be worth letting go of the interpreter lock. One path
      // at a time (an iterator that may run Python code) goes straight in.
      if (paths.size() == 1 && sizes.empty()) {
        trie.insert(paths.front());
      } else if (sizes.empty()) {
        insert_paths(trie, paths.data(), paths.size(), 1);
      } else {
        trie.insert_with_sizes(paths.data(), sizes.data(), paths.size(), 1);
      }
    } else {
      insert_without_interpreter_lock(trie, paths, sizes.empty() ? nullptr : sizes.data());
    }
  } catch (...) {
    release();
    throw;
  }
  release();
}

void HeldRound::release() {
  paths.clear();
  sizes.clear();
  for (PyObject* item : held) Py_DECREF(item);
  held.clear();
}

void bad_item(PyObject* item, PathLoad load, std::size_t position) {
  if (load == PathLoad::not_encodable) {
    throw py::type_error("PathTrie.update(): item " + std::to_string(position) +
                         " is a str that cannot be encoded as UTF-8");
  }
  throw py::type_error("PathTrie.update(): item " + std::to_string(position) + " has type '" +
                       Py_TYPE(item)->tp_name + "'; expected str, bytes or bytearray");
}

}  // namespace tovrin::bindings
