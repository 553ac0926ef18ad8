// Python class PathTrie: its methods, in the order Python lists them. The
// bodies live in path_trie_methods.cpp; the module body then replaces the
// hot ones by raw CPython functions (fast_path_trie.cpp).

#include <pybind11/pybind11.h>

#include "../core/path_trie.hpp"
#include "arrow_output.hpp"
#include "folder_usage.hpp"
#include "instance.hpp"
#include "shared_trie.hpp"
#include "listing_options.hpp"
#include "path_argument.hpp"
#include "path_trie_iterator_methods.hpp"
#include "path_trie_methods.hpp"
#include "python_walk.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

void register_path_trie(py::module_& m) {
  // Every method takes `self` as Self<SharedTrie>: a foreign `self` is
  // pybind11's TypeError, an unconstructed one a TypeError saying so.
  py::class_<SharedTrie>(m, "PathTrie")
      .def(py::init<>())
      .def(
          "__iter__", [](Self<SharedTrie> self) { return walk_of_trie(self, {}); },
          "Returns all unique paths as a generator of strings.")
      .def(
          "clear", [](Self<SharedTrie> self) { self->clear(); }, "Clears the entire trie.")
      .def("insert", &insert_sized, py::arg("path"), py::arg("size") = py::none(),
           "Inserts a single path into a trie.")
      .def("get_all_unique_paths", &list_paths, py::kw_only(), py::arg("order") = "hash",
           py::arg("dirs_only") = false, py::arg("under") = py::none(),
           py::arg("max_depth") = py::none(), "Returns all unique paths as a list of strings.")
      .def("update", &update, py::arg("paths"), py::arg("sizes") = py::none(), py::kw_only(),
           py::arg("path") = "path", py::arg("size") = "size",
           "Inserts every path of an iterable into a trie.")
      .def(
          "__len__", [](Self<SharedTrie> self) { return self->size(); },
          "Returns the number of unique paths stored.")
      .def("__contains__", &contains_path, py::arg("path"),
           "Returns whether a path is stored as a prefix.")
      .def("__sizeof__", &size_of, "Returns the size of the trie in memory, in bytes.")
      .def(
          "iter_unique_paths",
          [](Self<SharedTrie> self, const py::str& order, bool dirs_only, const UnderArgument& under,
             const DepthArgument& max_depth) {
            return walk_of_trie(self, listing_options(*self, order, dirs_only, under, max_depth));
          },
          py::kw_only(), py::arg("order") = "hash", py::arg("dirs_only") = false,
          py::arg("under") = py::none(), py::arg("max_depth") = py::none(),
          "Returns all unique paths as a generator of strings, in the given order.")
      .def("write_unique_paths", &write_paths, py::arg("file"), py::kw_only(),
           py::arg("separator") = py::bytes("\n"), py::arg("order") = "hash",
           py::arg("dirs_only") = false, py::arg("under") = py::none(),
           py::arg("max_depth") = py::none(),
           "Writes all unique paths as bytes to a binary file and returns their number.")
      .def("__getstate__", &get_state, "Returns the state of the trie, for pickling.")
      .def("__setstate__", &construct_from_state, py::detail::is_new_style_constructor(),
           "Restores the state of a trie, for pickling.")
      .def("insert_separated", &insert_separated, py::arg("data"), py::kw_only(),
           py::arg("separator") = py::bytes("\n"), py::arg("sized") = false,
           "Inserts every path of a buffer of paths separated by a single byte. With sized=True each "
           "record is a size in decimal, a tab and the path; a record that is not is a ValueError "
           "whose `record` is its number, from 1.")
      .def("__reduce__", &reduce, "Returns how to pickle the trie, for every protocol.")
      .def("__eq__", &equals, py::arg("other"), py::is_operator(),
           "Returns whether two tries hold the same paths, in any order.")
      .def("children", &child_names, py::arg("path"), py::kw_only(), py::arg("order") = "hash",
           "Returns the names directly below a stored path, as a list of strings.")
      .def(
          "to_arrow",
          [](Self<SharedTrie> self, const py::str& order, bool dirs_only, const UnderArgument& under,
             const DepthArgument& max_depth) {
            return listing_as_arrow(*self, listing_options(*self, order, dirs_only, under, max_depth));
          },
          py::kw_only(), py::arg("order") = "hash", py::arg("dirs_only") = false,
          py::arg("under") = py::none(), py::arg("max_depth") = py::none(),
          "Returns all unique paths as an Arrow array of strings.")
      .def("count", &count_paths, py::kw_only(), py::arg("under") = py::none(),
           py::arg("max_depth") = py::none(), py::arg("dirs_only") = false,
           "Returns how many paths a listing with the same arguments would give.")
      .def("usage", &usage_of, py::arg("path"),
           "Returns (files, bytes) at or below a stored path: the leaves that are not marked as "
           "folders, and the sum of the sizes given.")
      .def("du", &usage_listing, py::kw_only(), py::arg("under") = py::none(),
           py::arg("max_depth") = py::none(), py::arg("order") = "sorted", py::arg("dirs_only") = true,
           py::arg("top") = py::none(), py::arg("entries") = false,
           "Returns the files and bytes at or below every folder (every path with dirs_only=False), "
           "in pre-order, as a UsageTable; top=N keeps the N largest by bytes, largest first.");
}

}  // namespace tovrin::bindings
