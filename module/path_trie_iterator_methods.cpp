// PathTrieIterator's methods: the next path of a walk, and the slots through
// which the collector sees and breaks a cycle through a walk.

#include "path_trie_iterator_methods.hpp"

#include <optional>
#include <string_view>

#include "path_str.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// The walk in `self`, an instance of the class; nullptr if none was made.
PythonWalk* walk_in(PyObject* self) {
  const auto v_h = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
  return v_h.holder_constructed() ? v_h.value_ptr<PythonWalk>() : nullptr;
}

int traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (PythonWalk* walk = walk_in(self)) Py_VISIT(walk->owner.ptr());
  return 0;
}

// Ends the walk: a finaliser that reaches it after the collector broke the
// cycle gets StopIteration, never a freed trie.
int clear(PyObject* self) {
  if (PythonWalk* walk = walk_in(self)) {
    walk->walk.reset();
    walk->owner = py::object();
  }
  return 0;
}

}  // namespace

PythonWalk walk_of_trie(Self<SharedTrie> self, ListingOptions options) {
  return PythonWalk(*self, options, py::reinterpret_borrow<py::object>(self.object));
}

PyObject* next_path(PythonWalk& walk) {
  if (!walk.walk) return nullptr;
  // Our own reference: the collector may clear the walk while this waits
  // at the trie's gate.
  const py::object owner = walk.owner;
  const GateHold held(*constructed_instance<SharedTrie>(owner.ptr()));
  if (!walk.walk) return nullptr;
  const std::optional<std::string_view> path = walk.walk->next();
  if (!path) return nullptr;
  return to_str(*path);
}

py::str next_or_stop(Self<PythonWalk> self) {
  PyObject* path = next_path(*self);
  if (path == nullptr) {
    if (PyErr_Occurred() == nullptr) throw py::stop_iteration();
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::str>(path);
}

void take_part_in_collection(PyHeapTypeObject* heap_type) {
  PyTypeObject* type = &heap_type->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = traverse;
  type->tp_clear = clear;
}

}  // namespace tovrin::bindings
