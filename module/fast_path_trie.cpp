// PathTrie's methods in plain CPython: insert, len() and `in`, called once
// per path from Python loops; and __init__ and __setstate__, whose pybind11
// forms ignore a call on an object that was constructed already.

#include <pybind11/pybind11.h>

#include "../core/path_trie.hpp"
#include "fast_calls.hpp"
#include "fast_method.hpp"
#include "instance.hpp"
#include "shared_trie.hpp"
#include "path_argument.hpp"
#include "path_trie_methods.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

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
    SharedTrie* trie = nargs > 0 ? constructed_instance<SharedTrie>(args[0]) : nullptr;
    std::string_view bytes;
    if (path == nullptr || trie == nullptr) return call_fallback(fallback, args, nargs, kwnames);
    switch (load_path(path, bytes)) {
      case PathLoad::ok:
        break;
      case PathLoad::failed:
        throw py::error_already_set();
      case PathLoad::wrong_type:
      case PathLoad::not_encodable:
        return call_fallback(fallback, args, nargs, kwnames);
    }
    const GateHold held(*trie);
    trie->insert(bytes);
    Py_RETURN_NONE;
  });
}

PyMethodDef insert_def{};

// __init__ of a trie that exists empties it; any other call is pybind11's.
PyObject* init(PyObject* fallback, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return translating_exceptions([&]() -> PyObject* {
    SharedTrie* trie = nullptr;
    if (nargs == 0 || !instance_of(args[0], trie) || trie == nullptr) {
      return call_fallback(fallback, args, nargs, kwnames);
    }
    if (nargs != 1 || kwnames != nullptr) {
      throw py::type_error(std::string(Py_TYPE(args[0])->tp_name) + ".__init__() takes no arguments");
    }
    const GateHold held(*trie);
    reinitialise(*trie);
    Py_RETURN_NONE;
  });
}

PyMethodDef init_def{};

// __setstate__ of a trie that exists replaces its contents; on an object
// whose __init__ never ran (as pickle makes it), pybind11's form builds it.
PyObject* setstate(PyObject* fallback, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
  return translating_exceptions([&]() -> PyObject* {
    SharedTrie* trie = nullptr;
    if (nargs == 0 || !instance_of(args[0], trie) || trie == nullptr) {
      return call_fallback(fallback, args, nargs, kwnames);
    }
    if (nargs != 2 || kwnames != nullptr) {
      throw py::type_error(std::string(Py_TYPE(args[0])->tp_name) +
                           ".__setstate__() takes exactly one argument, the state");
    }
    const GateHold held(*trie);
    replace_from_state(*trie, args[0], py::reinterpret_borrow<py::object>(args[1]));
    Py_RETURN_NONE;
  });
}

PyMethodDef setstate_def{};

// sq_length and mp_length: slots are only called on instances of the class.
Py_ssize_t length(PyObject* self) {
  return translating_exceptions(Py_ssize_t{-1}, [self] {
    SharedTrie* trie = constructed_instance<SharedTrie>(self);
    const GateHold held(*trie);
    return static_cast<Py_ssize_t>(trie->size());
  });
}

// sq_contains: 1, 0, or -1 with an error set.
int contains(PyObject* self, PyObject* path) {
  return translating_exceptions(-1, [self, path] {
    SharedTrie* trie = constructed_instance<SharedTrie>(self);
    const GateHold held(*trie);
    return contains_path({trie, self}, path) ? 1 : 0;
  });
}

}  // namespace

void attach_fast_methods(py::handle cls) {
  replace_with_fast_method(cls, "insert", insert_def, insert);
  replace_with_fast_method(cls, "__init__", init_def, init);
  replace_with_fast_method(cls, "__setstate__", setstate_def, setstate);
  // Defining __len__ and __contains__ made CPython point these slots at the
  // pybind11 methods; point them here instead and tell CPython's caches.
  auto* heap = reinterpret_cast<PyHeapTypeObject*>(cls.ptr());
  heap->as_sequence.sq_length = length;
  heap->as_mapping.mp_length = length;
  heap->as_sequence.sq_contains = contains;
  PyType_Modified(&heap->ht_type);
}

}  // namespace tovrin::bindings
