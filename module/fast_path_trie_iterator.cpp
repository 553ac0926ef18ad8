// PathTrieIterator's hot slots: next() and iter() in plain CPython, without
// pybind11's dispatcher or its keep-alive bookkeeping.

#include <pybind11/pybind11.h>

#include "fast_calls.hpp"
#include "fast_method.hpp"
#include "instance.hpp"
#include "path_trie_iterator_methods.hpp"
#include "python_walk.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

namespace {

// tp_iternext: a new str, or nullptr with no error set at the end.
PyObject* iternext(PyObject* self) {
  return translating_exceptions([self]() -> PyObject* {
    PythonWalk* walk = constructed_instance<PythonWalk>(self);
    // Slots are only called on instances of the class.
    return next_path(*walk);
  });
}

// tp_iter: the walk itself, once it is known to be one.
PyObject* iter(PyObject* self) {
  return translating_exceptions([self]() -> PyObject* {
    constructed_instance<PythonWalk>(self);
    return Py_NewRef(self);
  });
}

}  // namespace

void attach_fast_next(py::handle walk_class) {
  // Defining __next__ and __iter__ made CPython point these slots at the
  // pybind11 methods; point them here instead and tell CPython's caches.
  auto* type = reinterpret_cast<PyTypeObject*>(walk_class.ptr());
  type->tp_iternext = iternext;
  type->tp_iter = iter;
  PyType_Modified(type);
}

}  // namespace tovrin::bindings
