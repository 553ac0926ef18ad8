// PathTrie's hot methods in plain CPython: insert, len() and `in`, called
// once per path from Python loops.

#include <pybind11/pybind11.h>

#include "../core/path_trie.hpp"
#include "bindings.hpp"
#include "fast_method.hpp"
#include "instance.hpp"
#include "path_argument.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

bool contains_path(Self<PathTrie> self, py::handle path) {
  std::string_view bytes;
  switch (load_path(path.ptr(), bytes)) {
    case PathLoad::ok:
      return self->find(bytes).has_value();
    case PathLoad::not_encodable:
      // No stored path can equal a str that has no UTF-8 form.
      return false;
    case PathLoad::wrong_type:
      break;
  }
  throw py::type_error(std::string("'in <PathTrie>' requires str, bytes or bytearray as left "
                                   "operand, not ") +
                       Py_TYPE(path.ptr())->tp_name);
}

namespace {

// The one argument of a method taking `self` and one more, given by
// position or as the keyword `keyword`; nullptr for any other call.
PyObject* single_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          const char* keyword) {
  if (kwnames == nullptr) return nargs == 2 ? args[1] : nullptr;
  if (nargs == 1 && PyTuple_GET_SIZE(kwnames) == 1 &&
      PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), keyword) == 0) {
    return args[1];
  }
  return nullptr;
}

PyObject* insert(PyObject* fallback, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return translating_exceptions([&]() -> PyObject* {
    PyObject* path = single_argument(args, nargs, kwnames, "path");
    PathTrie* trie = nargs > 0 ? constructed_instance<PathTrie>(args[0]) : nullptr;
    std::string_view bytes;
    if (path == nullptr || trie == nullptr || load_path(path, bytes) != PathLoad::ok) {
      return call_fallback(fallback, args, nargs, kwnames);
    }
    trie->insert(bytes);
    Py_RETURN_NONE;
  });
}

PyMethodDef insert_def{};

// sq_length and mp_length: slots are only called on instances of the class.
Py_ssize_t length(PyObject* self) {
  return translating_exceptions(Py_ssize_t{-1}, [self] {
    return static_cast<Py_ssize_t>(constructed_instance<PathTrie>(self)->size());
  });
}

// sq_contains: 1, 0, or -1 with an error set.
int contains(PyObject* self, PyObject* path) {
  return translating_exceptions(-1, [self, path] {
    return contains_path({constructed_instance<PathTrie>(self), self}, path) ? 1 : 0;
  });
}

}  // namespace

void attach_fast_methods(py::class_<PathTrie>& cls) {
  replace_with_fast_method(cls, "insert", insert_def, insert);
  // Defining __len__ and __contains__ made CPython point these slots at the
  // pybind11 methods; point them here instead and tell CPython's caches.
  auto* heap = reinterpret_cast<PyHeapTypeObject*>(cls.ptr());
  heap->as_sequence.sq_length = length;
  heap->as_mapping.mp_length = length;
  heap->as_sequence.sq_contains = contains;
  PyType_Modified(&heap->ht_type);
}

}  // namespace tovrin::bindings
