// Python class PathTrieIterator: `__iter__` and `__next__` over the core walk.

#include <pybind11/pybind11.h>

#include "../core/path_trie_iterator.hpp"
#include "bindings.hpp"
#include "path_str.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

void register_path_trie_iterator(py::module_& m) {
  // Methods take `self` by reference, never by pointer: a reference cannot
  // load from None, so a foreign `self` is a TypeError, not a null call.
  py::class_<PathTrieIterator>(m, "PathTrieIterator")
      .def(
          "__iter__", [](PathTrieIterator& it) -> PathTrieIterator& { return it.self(); },
          py::return_value_policy::reference_internal, "Returns self as an iterator.")
      .def(
          "__next__",
          [](PathTrieIterator& it) {
            PyObject* path = to_str(it.next());
            if (path == nullptr) throw py::error_already_set();
            return py::reinterpret_steal<py::str>(path);
          },
          "Returns the next unique path string.");
}

}  // namespace tovrin::bindings
