// Python class PathTrieIterator: `__iter__` and `__next__` over the core
// walk. The walk takes part in garbage collection through its reference to
// its trie.

#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "instance.hpp"
#include "path_str.hpp"
#include "trie_walk.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// The walk in `self`, an instance of the class; nullptr if none was made.
TrieWalk* walk_of(PyObject* self) {
  const auto v_h = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
  return v_h.holder_constructed() ? v_h.value_ptr<TrieWalk>() : nullptr;
}

int traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (TrieWalk* walk = walk_of(self)) Py_VISIT(walk->owner.ptr());
  return 0;
}

int clear(PyObject* self) {
  if (TrieWalk* walk = walk_of(self)) {
    walk->walk.reset();
    walk->owner = py::object();
  }
  return 0;
}

void take_part_in_collection(PyHeapTypeObject* heap_type) {
  PyTypeObject* type = &heap_type->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = traverse;
  type->tp_clear = clear;
}

}  // namespace

void register_path_trie_iterator(py::module_& m) {
  py::class_<TrieWalk> walk_class(m, "PathTrieIterator",
                                  py::custom_type_setup(take_part_in_collection));
  walk_class
      .def(
          // `reference`, not `reference_internal`: the walk returned is
          // `self`, and keeping an object alive by itself would leak it.
          "__iter__", [](Self<TrieWalk> self) -> TrieWalk& { return *self; },
          py::return_value_policy::reference, "Returns self as an iterator.")
      .def(
          "__next__",
          [](Self<TrieWalk> self) {
            PyObject* path = next_path(*self);
            if (path == nullptr) {
              if (PyErr_Occurred() == nullptr) throw py::stop_iteration();
              throw py::error_already_set();
            }
            return py::reinterpret_steal<py::str>(path);
          },
          "Returns the next unique path string.");
  attach_fast_next(walk_class);
}

}  // namespace tovrin::bindings
