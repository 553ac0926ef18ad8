// Python class PathTrie: construction, iteration, clear, insert, listing and
// batch insertion, with the conversions of their paths.

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <string>
#include <string_view>

#include "../core/path_listing.hpp"
#include "../core/path_trie.hpp"
#include "bindings.hpp"
#include "instance.hpp"
#include "path_argument.hpp"
#include "path_str.hpp"
#include "trie_walk.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// A new list of `str`, made at its final length and filled in place. A list
// that cannot be allocated is a MemoryError, as any other allocation.
py::typing::List<std::string> list_paths(Self<PathTrie> self) {
  const PathTrie& trie = *self;
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(trie.size()));
  if (list == nullptr) throw py::error_already_set();
  auto result = py::reinterpret_steal<py::typing::List<std::string>>(list);
  std::size_t filled = 0;
  for_each_unique_path(trie, {}, [&](std::string_view path) {
    PyObject* item = to_str(path);
    if (item == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(filled++), item);
  });
  return result;
}

void insert_item(PathTrie& trie, PyObject* item, std::size_t position) {
  std::string_view bytes;
  switch (load_path(item, bytes)) {
    case PathLoad::ok:
      trie.insert(bytes);
      return;
    case PathLoad::wrong_type:
      throw py::type_error("PathTrie.update(): item " + std::to_string(position) + " has type '" +
                           Py_TYPE(item)->tp_name + "'; expected str, bytes or bytearray");
    case PathLoad::not_encodable:
      throw py::type_error("PathTrie.update(): item " + std::to_string(position) +
                           " is a str that cannot be encoded as UTF-8");
  }
}

void update(Self<PathTrie> self, const py::typing::Iterable<std::string>& paths) {
  PathTrie& trie = *self;
  PyObject* source = paths.ptr();
  if (PyUnicode_Check(source) || PyBytes_Check(source) || PyByteArray_Check(source)) {
    throw py::type_error(std::string("PathTrie.update() takes an iterable of paths, not a single '") +
                         Py_TYPE(source)->tp_name + "'; use insert() for one path");
  }
  // Lists and tuples are read in place; inserting runs no Python code, so
  // they cannot change under the loop.
  if (PyList_CheckExact(source) || PyTuple_CheckExact(source)) {
    PyObject** items = PySequence_Fast_ITEMS(source);
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(source);
    for (Py_ssize_t i = 0; i < count; ++i) {
      insert_item(trie, items[i], static_cast<std::size_t>(i));
    }
    return;
  }
  std::size_t position = 0;
  for (py::handle item : paths) insert_item(trie, item.ptr(), position++);
}

}  // namespace

void register_path_trie(py::module_& m) {
  // Every method takes `self` as Self<PathTrie>: a foreign `self` is
  // pybind11's TypeError, an unconstructed one a TypeError saying so.
  py::class_<PathTrie> trie_class(m, "PathTrie");
  trie_class.def(py::init<>())
      .def(
          "__iter__",
          [](Self<PathTrie> self) {
            return TrieWalk(*self, py::reinterpret_borrow<py::object>(self.object));
          },
          "Returns all unique paths as a generator of strings.")
      .def(
          "clear", [](Self<PathTrie> self) { self->clear(); }, "Clears the entire trie.")
      .def(
          "insert", [](Self<PathTrie> self, PathArgument path) { self->insert(path.bytes); },
          py::arg("path"), "Inserts a single path into a trie.")
      .def("get_all_unique_paths", &list_paths, "Returns all unique paths as a list of strings.")
      .def("update", &update, py::arg("paths"), "Inserts every path of an iterable into a trie.");
  attach_fast_insert(trie_class);
}

}  // namespace tovrin::bindings
