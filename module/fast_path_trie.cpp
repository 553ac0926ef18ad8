// PathTrie's hot methods in plain CPython: insert, called once per path.

#include <pybind11/pybind11.h>

#include "../core/path_trie.hpp"
#include "bindings.hpp"
#include "fast_method.hpp"
#include "instance.hpp"
#include "path_argument.hpp"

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

}  // namespace

void attach_fast_insert(py::class_<PathTrie>& cls) {
  replace_with_fast_method(cls, "insert", insert_def, insert);
}

}  // namespace tovrin::bindings
