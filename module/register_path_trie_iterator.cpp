// Python class PathTrieIterator, the walk over a trie: its methods, in the
// order Python lists them. It takes part in garbage collection through its
// reference to its trie.

#include <pybind11/pybind11.h>

#include "instance.hpp"
#include "path_trie_iterator_methods.hpp"
#include "python_walk.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

void register_path_trie_iterator(py::module_& m) {
  py::class_<PythonWalk>(m, "PathTrieIterator", py::custom_type_setup(take_part_in_collection))
      .def(
          // `reference`, not `reference_internal`: the walk returned is
          // `self`, and keeping an object alive by itself would leak it.
          "__iter__", [](Self<PythonWalk> self) -> PythonWalk& { return *self; },
          py::return_value_policy::reference, "Returns self as an iterator.")
      .def("__next__", &next_or_stop, "Returns the next unique path string.");
}

}  // namespace tovrin::bindings
