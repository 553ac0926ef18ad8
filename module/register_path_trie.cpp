// Python class PathTrie: its methods, grouped by protocol (Python lists
// them by name). The bodies live in the *_methods.cpp files
// (path_trie_methods.hpp), sized_update.cpp and folder_usage.cpp; the module body then replaces the hot ones by raw
// CPython functions (fast_path_trie.cpp).

#include <pybind11/pybind11.h>

#include "../core/path_trie.hpp"
#include "arrow_output.hpp"
#include "folder_usage.hpp"
#include "instance.hpp"
#include "shared_trie.hpp"
#include "listing_options.hpp"
#include "path_argument.hpp"
#include "previews.hpp"
#include "path_trie_iterator_methods.hpp"
#include "path_trie_methods.hpp"
#include "python_walk.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// A listing method: `before` (its own arguments), then the keywords every
// listing takes, declared here once.
template <typename Class, typename Method, typename... Before>
Class& def_listing(Class& cls, const char* name, Method method, const char* doc, Before... before) {
  // pybind11 matches these names to the method's parameters by position, so every method passed
  // here must end with order, dirs_only, under and max_depth in this order; a swap may still
  // compile and send values to the wrong parameter. `before` is expanded first, so a method's own
  // arguments precede the shared ones, and a py::kw_only() in it makes all that follows it
  // keyword-only.
  return cls.def(name, method, before..., py::arg("order") = "hash", py::arg("dirs_only") = false,
                 py::arg("under") = py::none(), py::arg("max_depth") = py::none(), doc);
}

}  // namespace

// Adds the class to `m`. Defaults given with py::arg are turned into Python objects once, while
// this runs, and are then shared by all calls. The classes that methods return, such as PathArray,
// have to be registered too by the time a method is called, or pybind11 cannot convert the result.
void register_path_trie(py::module_& m) {
  // Every method takes `self` as Self<SharedTrie>: a foreign `self` is
  // pybind11's TypeError, an unconstructed one a TypeError saying so.
  py::class_<SharedTrie> cls(m, "PathTrie");
  // The constructor takes no arguments, and it is not the only way an instance gets its trie:
  // unpickling skips __init__ and builds the trie in __setstate__. `clear` is the free function of
  // these bindings, which empties the trie in place, so the Python object stays usable.
  cls.def(py::init<>())
      .def("__iter__", &walk_whole, "Returns all unique paths as a generator of strings.")
      .def("clear", &clear, "Clears the entire trie.")
      .def("insert", &insert_sized, py::arg("path"), py::arg("size") = py::none(),
           "Inserts a single path into a trie.");
  // There are no arguments of its own, so the lone kw_only() makes all four shared keywords
  // keyword-only: order="sorted" is accepted, a bare "sorted" is a TypeError.
  def_listing(cls, "get_all_unique_paths", &list_paths, "Returns all unique paths as a list of strings.",
              py::kw_only());
  // `path` and `size` name table columns, not values, and are keyword-only so that they are not
  // mistaken for `paths` and `sizes`. The default of `size` should stay the object
  // default_size_column() returns, not an equal literal: a column the caller names must exist
  // while the default may be missing, and one shared object can tell the two apart. __contains__
  // takes its operand as a plain handle, so an object of a wrong type reaches contains_path() and
  // gets the message written there.
  cls.def("update", &update, py::arg("paths"), py::arg("sizes") = py::none(), py::kw_only(),
          py::arg("path") = "path", py::arg("size") = default_size_column(), "Inserts every path of an iterable into a trie.\n\n`paths`: an iterable of str, bytes or "
"bytearray; an Arrow column of strings or binary (anything with __arrow_c_stream__ or "
"__arrow_c_array__); an Arrow table or record batch, whose column named `path` (or only "
"column) holds them; or another PathTrie, merged in with its folder marks and sizes. "
"`sizes`: an iterable of ints or an Arrow integer column beside the paths, or else the "
"table's column named `size`: each path takes its size, the last one given winning. A bad "
"item, a null, a bad size or lengths that differ raise TypeError, ValueError or "
"OverflowError once the items before are inserted. Large batches are inserted without the "
"interpreter lock, over up to max_threads() threads.")
      .def("__len__", &path_total, "Returns the number of unique paths stored.")
      .def("__contains__", &contains_path, py::arg("path"), "Returns whether a path is stored as a prefix.\n\nThe path is read as insert() reads it; "
"anything but a str, bytes or bytearray is a TypeError.")
      .def("__sizeof__", &size_of, "Returns the size of the trie in memory, in bytes.\n\nThe nodes, keys, child table and "
"sizes, and the child index and totals while they are kept.");
  // The result is a PythonWalk that spells one path for each __next__ and keeps the trie alive
  // meanwhile. The trie's gate is taken for each step, not for the whole walk, so a loop body may
  // use the trie. With under="/a" and max_depth=1, "/a" and "/a/b" are given but "/a/b/c" is not.
  def_listing(cls, "iter_unique_paths", &walk_paths,
              "Returns all unique paths as a generator of strings, in the given order.\n\n`order`: "
"'hash', 'sorted' (siblings by their bytes, '/' first) or 'insertion' (siblings in the "
"order first inserted). `dirs_only`: only folders (paths with something below them, or "
"inserted with a trailing '/'). `under`: only that stored path and what lies below it "
"(nothing if it is not held). `max_depth`: only paths at most that many levels below the "
"start. A change that adds a node, clear(), __init__() and __setstate__() end a walk with "
"RuntimeError; for a walk of folders, so does marking a leaf as a folder.", py::kw_only());
  // kw_only() stands between `file` and `separator`, so only the file may be given by position;
  // `separator` comes before the shared keywords because write_paths() takes it there. The last
  // path is followed by the separator too: a trie of "/" and "/a" writes "/\n/a\n" and returns 2.
  def_listing(cls, "write_unique_paths", &write_paths,
              "Writes all unique paths as bytes to a binary file and returns their number.\n\nEach path "
"is followed by `separator`; the other keywords choose what is listed, as for "
"iter_unique_paths(). Written in blocks of about 1 MiB; a write() that takes part of what "
"it is offered is offered the rest.", py::arg("file"),
              py::kw_only(), py::arg("separator") = py::bytes("\n"));
  // is_new_style_constructor makes pybind11 pass the instance's value_and_holder in place of a
  // converted `self`, which is needed because an object made by __new__ alone holds no trie to
  // convert. __reduce__ calls __getstate__ as an attribute, so the two must describe the same
  // state. Defining __eq__ with no __hash__ before it makes pybind11 set __hash__ to None, so
  // tries cannot be dict keys. For insert_separated() with sized=True, the record "14\t/a/b" gives
  // "/a/b" the size 14.
  cls.def("__getstate__", &get_state, "Returns the state of the trie, for pickling.")
      .def("__setstate__", &construct_from_state, py::detail::is_new_style_constructor(),
           "Restores the state of a trie, for pickling.")
      .def("insert_separated", &insert_separated, py::arg("data"), py::kw_only(),
           py::arg("separator") = py::bytes("\n"), py::arg("sized") = false,
           "Inserts every path of a buffer of paths separated by a single byte. With sized=True each "
           "record is a size in decimal, a tab and the path; a record that is not is a ValueError "
           "whose `record` is its number, from 1.")
      .def("__reduce__", &reduce, "Returns how to pickle the trie, for every protocol.")
      .def("__eq__", &equals, py::arg("other"), py::is_operator(),
           "Returns whether two tries hold the same paths, in any order.\n\nFolder marks and sizes are "
"compared too; anything but a trie gives NotImplemented.")
      .def("children", &child_names, py::arg("path"), py::kw_only(), py::arg("order") = "hash",
           "Returns the names directly below a stored path, as a list of strings.\n\n`path` is read as insert() reads it: the empty path and \".\" name the top level. KeyError if the trie does not hold the path, TypeError for anything but a str, bytes or bytearray; `order` as for listings.");
  // Unlike a walk, the result is built whole within the call and owns its buffers, so later
  // changes to the trie neither alter it nor end its use.
  def_listing(cls, "to_arrow", &arrow_listing, "Returns all unique paths as an Arrow array of strings.\n\nA PathArray, which owns its "
"buffers and exports them through the Arrow PyCapsule interface: string, or large_string "
"past 2 GiB; a consumer may ask for a view or binary type. Keywords as for "
"get_all_unique_paths().",
              py::kw_only());
  // count() and du() spell out their keywords because they differ from def_listing()'s: a count
  // does not depend on order, and du() defaults to sorted folders. The names follow the parameter
  // order of count_paths(), where dirs_only comes last. A path that is not held counts 0 here but
  // is a KeyError in usage().
  cls.def("count", &count_paths, py::kw_only(), py::arg("under") = py::none(), py::arg("max_depth") = py::none(),
          py::arg("dirs_only") = false, "Returns how many paths a listing with the same arguments would give.\n\nNo path is spelled: the whole trie is counted at once, a part by one pass over its nodes. `under`, `max_depth` and `dirs_only` as for listings; a path the trie does not hold as `under` counts 0.")
      .def("usage", &usage_of, py::arg("path"),
           "Returns (files, bytes) at or below a stored path: the leaves that are not marked as folders, and the sum of the sizes given.\n\n`path` is read as insert() reads it. KeyError if the trie holds no such path (the empty path and \".\" name none), OverflowError if its sizes add up to more than 2**64 - 1.")
      .def("du", &usage_listing, py::kw_only(), py::arg("under") = py::none(), py::arg("max_depth") = py::none(),
           py::arg("order") = "sorted", py::arg("dirs_only") = true, py::arg("top") = py::none(),
           py::arg("entries") = false, py::arg("min_bytes") = py::none(),
           "Returns the files and bytes at or below every folder (every path with dirs_only=False), in pre-order, as a UsageTable; top=N keeps the N largest by bytes, largest first.\n\nThe table has a row a path, with the columns path, files, bytes and, with entries=True, entries (the paths at or below it, itself included); it iterates as tuples and exports itself as an Arrow table (__arrow_c_stream__). `under`, `max_depth`, `order` and `dirs_only` as for listings, and order=\"largest\" ranks each folder's rows by bytes, largest first (ties sorted), still each before what it holds; min_bytes=N keeps only the rows of at least N bytes; under `top`, ties go by path. OverflowError if a row's sizes add up to more than 2**64 - 1.")
      .def("write_ncdu", &write_ncdu, py::arg("file"), py::kw_only(), py::arg("under") = py::none(),
           "Writes the trie as an ncdu export file (JSON) to a binary file and returns its number of items.\n\nEvery path becomes a file, or a folder if it has paths below it or was given with a trailing \"/\", whose apparent size and disk usage are the size it was given; siblings sorted. The top folder is `under` (KeyError if the trie does not hold it) or the single top-level folder, named by its whole path, else a folder \".\" holding everything. Read it with ncdu -f FILE.")
      .def("__repr__", &trie_preview, "Returns how many paths the trie holds, and the first few in insertion order.");
}

}  // namespace tovrin::bindings
