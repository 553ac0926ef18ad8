// Python class PathTrie: construction, iteration, clear, insert, listings,
// batch insertion, the container protocol and pickling, with the
// conversions of their paths.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <string>
#include <string_view>
#include <utility>

#include "../core/path_listing.hpp"
#include "../core/path_records.hpp"
#include "../core/path_trie.hpp"
#include "../core/path_trie_iterator.hpp"
#include "../core/trie_state.hpp"
#include "bindings.hpp"
#include "instance.hpp"
#include "listing_options.hpp"
#include "path_argument.hpp"
#include "path_str.hpp"
#include "trie_walk.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace tovrin::bindings {
namespace {

// Output goes to the file in blocks of about this size.
constexpr std::size_t kWriteBlock = 1 << 20;
// Long loops look for a pending signal (Ctrl-C) this often, so that an
// interruption is noticed within a fraction of a second.
constexpr std::size_t kStepsBetweenSignalChecks = 1 << 16;

// Raises what a signal handler raised (KeyboardInterrupt for Ctrl-C).
void check_signals() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// A new list of `str`, made at its final length and filled in place. A list
// that cannot be allocated is a MemoryError, as any other allocation.
py::typing::List<std::string> list_paths(Self<PathTrie> self, const py::str& order,
                                         bool dirs_only) {
  PathListing listing(*self, listing_options(order, dirs_only));
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(listing.size()));
  if (list == nullptr) throw py::error_already_set();
  auto result = py::reinterpret_steal<py::typing::List<std::string>>(list);
  std::size_t filled = 0;
  // Making a str runs no Python code, and a signal handler runs none either
  // until the listing is over, so the trie cannot change meanwhile.
  listing.for_each([&](std::string_view path) {
    PyObject* item = to_str(path);
    if (item == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(filled++), item);
    if (filled % kStepsBetweenSignalChecks == 0) check_signals();
  });
  return result;
}

// Hands `bytes` to `write`, again with the rest after a short write.
void write_all(const py::object& write, std::string_view bytes) {
  while (!bytes.empty()) {
    const py::object written = write(py::bytes(bytes.data(), bytes.size()));
    if (written.is_none()) return;
    if (!PyLong_Check(written.ptr())) {
      throw py::type_error(std::string("write() returned '") + Py_TYPE(written.ptr())->tp_name +
                           "', not an int or None");
    }
    const Py_ssize_t taken = PyLong_AsSsize_t(written.ptr());
    if (taken == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    const auto count = static_cast<std::size_t>(taken);
    if (taken <= 0 || count > bytes.size()) {
      throw py::value_error("write() of a block returned " + std::to_string(count) + " of " +
                            std::to_string(bytes.size()) + " bytes");
    }
    bytes.remove_prefix(count);
  }
}

std::size_t write_paths(Self<PathTrie> self, const py::object& file, const py::bytes& separator,
                        const py::str& order, bool dirs_only) {
  const PathTrie& trie = *self;
  const py::object write = file.attr("write");
  const std::string_view between = separator;
  PathListing listing(trie, listing_options(order, dirs_only));
  const std::uint64_t changes = trie.changes();
  std::string block;
  block.reserve(kWriteBlock + 4096);
  auto put = [&](std::string_view bytes) {
    check_signals();
    write_all(write, bytes);
    // write() runs Python code, which may have changed the trie the listing
    // reads: stop before touching it again.
    if (trie.changes() != changes) throw TrieChangedError();
  };
  auto flush = [&] {
    put(block);
    block.clear();
  };
  listing.for_each([&](std::string_view path) {
    if (path.size() >= kWriteBlock) {
      // A path longer than a block goes out on its own, not copied into one.
      if (!block.empty()) flush();
      put(path);
    } else {
      block.append(path);
    }
    block.append(between);
    if (block.size() >= kWriteBlock) flush();
  });
  if (!block.empty()) flush();
  return listing.size();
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
  if (PathTrie* other = constructed_instance<PathTrie>(source)) {
    trie.merge(*other);
    return;
  }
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
      if ((i + 1) % static_cast<Py_ssize_t>(kStepsBetweenSignalChecks) == 0) check_signals();
    }
    return;
  }
  std::size_t position = 0;
  for (py::handle item : paths) insert_item(trie, item.ptr(), position++);
}

void insert_separated(Self<PathTrie> self, const py::buffer& data, const py::bytes& separator) {
  const std::string_view between = separator;
  if (between.size() != 1) throw py::value_error("separator must be a single byte");
  const py::buffer_info info = data.request();
  if (info.itemsize != 1 || !PyBuffer_IsContiguous(info.view(), 'C')) {
    throw py::type_error("insert_separated() takes a contiguous buffer of bytes");
  }
  const std::string_view bytes(static_cast<const char*>(info.ptr),
                               static_cast<std::size_t>(info.size));
  // Inserting runs no Python code, so a bytearray cannot change meanwhile.
  insert_records(*self, bytes, between.front(), check_signals);
}

// The state: the trie's nodes as bytes, and the instance dictionary of a
// subclass (empty for a plain trie).
py::tuple get_state(Self<PathTrie> self) {
  const std::string state = save_state(*self);
  py::object dict = py::getattr(py::handle(self.object), "__dict__", py::dict());
  return py::make_tuple(py::bytes(state), dict);
}

std::pair<std::unique_ptr<PathTrie>, py::dict> set_state(const py::tuple& state) {
  if (state.size() != 2 || !PyBytes_Check(state[0].ptr()) || !PyDict_Check(state[1].ptr())) {
    throw py::type_error("PathTrie state must be a tuple of bytes and a dict");
  }
  return {load_state(state[0].cast<std::string_view>()), state[1].cast<py::dict>()};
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
            return TrieWalk(*self, {}, py::reinterpret_borrow<py::object>(self.object));
          },
          "Returns all unique paths as a generator of strings.")
      .def(
          "clear", [](Self<PathTrie> self) { self->clear(); }, "Clears the entire trie.")
      .def(
          "insert", [](Self<PathTrie> self, PathArgument path) { self->insert(path.bytes); },
          py::arg("path"), "Inserts a single path into a trie.")
      .def("get_all_unique_paths", &list_paths, py::kw_only(), py::arg("order") = "hash",
           py::arg("dirs_only") = false, "Returns all unique paths as a list of strings.")
      .def("update", &update, py::arg("paths"), "Inserts every path of an iterable into a trie.")
      .def(
          "__len__", [](Self<PathTrie> self) { return self->size(); },
          "Returns the number of unique paths stored.")
      .def("__contains__", &contains_path, py::arg("path"),
           "Returns whether a path is stored as a prefix.")
      .def(
          "__sizeof__",
          [](Self<PathTrie> self) {
            return static_cast<std::size_t>(Py_TYPE(self.object)->tp_basicsize) +
                   sizeof(PathTrie) + self->memory_bytes();
          },
          "Returns the size of the trie in memory, in bytes.")
      .def(
          "iter_unique_paths",
          [](Self<PathTrie> self, const py::str& order, bool dirs_only) {
            return TrieWalk(*self, listing_options(order, dirs_only),
                            py::reinterpret_borrow<py::object>(self.object));
          },
          py::kw_only(), py::arg("order") = "hash", py::arg("dirs_only") = false,
          "Returns all unique paths as a generator of strings, in the given order.")
      .def("write_unique_paths", &write_paths, py::arg("file"), py::kw_only(),
           py::arg("separator") = py::bytes("\n"), py::arg("order") = "hash",
           py::arg("dirs_only") = false,
           "Writes all unique paths as bytes to a binary file and returns their number.")
      .def(py::pickle(&get_state, &set_state))
      .def("insert_separated", &insert_separated, py::arg("data"), py::kw_only(),
           py::arg("separator") = py::bytes("\n"),
           "Inserts every path of a buffer of paths separated by a single byte.");
  attach_fast_methods(trie_class);
}

}  // namespace tovrin::bindings
