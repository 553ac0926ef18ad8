// PathTrieIterator's hot slots: next() and iter() in plain CPython, without
// pybind11's dispatcher or its keep-alive bookkeeping.

#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "fast_method.hpp"
#include "instance.hpp"
#include "path_str.hpp"
#include "trie_walk.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

PyObject* next_path(TrieWalk& walk) {
  if (!walk.walk) return nullptr;
  const std::optional<std::string_view> path = walk.walk->next();
  if (!path) return nullptr;
  return to_str(*path);
}

namespace {

// tp_iternext: a new str, or nullptr with no error set at the end.
PyObject* iternext(PyObject* self) {
  return translating_exceptions([self]() -> PyObject* {
    TrieWalk* walk = constructed_instance<TrieWalk>(self);
    // Slots are only called on instances of the class.
    return next_path(*walk);
  });
}

// tp_iter: the walk itself, once it is known to be one.
PyObject* iter(PyObject* self) {
  return translating_exceptions([self]() -> PyObject* {
    constructed_instance<TrieWalk>(self);
    return Py_NewRef(self);
  });
}

}  // namespace

void attach_fast_next(py::class_<TrieWalk>& cls) {
  // Defining __next__ and __iter__ made CPython point these slots at the
  // pybind11 methods; point them here instead and tell CPython's caches.
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_iternext = iternext;
  type->tp_iter = iter;
  PyType_Modified(type);
}

}  // namespace tovrin::bindings
