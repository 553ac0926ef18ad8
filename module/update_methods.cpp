// update() and insert_separated(): many paths at once, and update()'s
// choice of how to read what it is given (another trie, a list or tuple,
// an Arrow column, any iterable). Each loop here follows the rule of
// python_reentry.hpp.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "../core/path_records.hpp"
#include "../core/thread_pool.hpp"
#include "arrow_input.hpp"
#include "copied_round.hpp"
#include "held_round.hpp"
#include "path_trie_methods.hpp"
#include "python_reentry.hpp"
#include "sized_update.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// Whether taking the next item of `iterator` runs no Python code, as with
// the iterators of the built-in containers. Any other (a generator, a map)
// may change the trie between two items: each item is then inserted before
// the next is asked for, as inserting them one by one would.
bool runs_no_python(PyObject* iterator) {
  const PyTypeObject* type = Py_TYPE(iterator);
  return type == &PyListIter_Type || type == &PyTupleIter_Type || type == &PyDictIterKey_Type ||
         type == &PySetIter_Type;
}

// Adds the path `item` to `round`, which takes over the reference. A
// bytearray, which Python code could resize while the round waits, is
// inserted at once, after the paths before it; so is a bad item's error
// raised. The reference is taken before the item is read: reading a str
// may run Python code that drops every other reference to it.
void add_item(HeldRound& round, PathTrie& trie, py::object item, std::size_t position) {
  std::string_view bytes;
  const PathLoad load = load_path(item.ptr(), bytes);
  if (load == PathLoad::ok && !PyByteArray_Check(item.ptr())) return round.add(std::move(item), bytes);
  if (load == PathLoad::failed) {
    // Set aside while the flush may run Python code.
    const py::error_already_set error;
    round.flush();
    throw error;
  }
  round.flush();
  if (load != PathLoad::ok) bad_item(item.ptr(), load, position);
  // Read again: the flush may have run a finaliser, which may resize it.
  if (load_path(item.ptr(), bytes) != PathLoad::ok) bad_item(item.ptr(), PathLoad::wrong_type, position);
  trie.insert(bytes);
}

// A large list or tuple, a round at a time: each round's items are copied
// over threads while this one holds the interpreter lock, so that no
// Python code changes the list under them, and the copies inserted
// without it, over threads (other threads may change the list meanwhile).
// The list's length is read afresh for each round. A bad item raises its
// error once the paths before it are in.
void update_in_rounds(PathTrie& trie, PyObject* source) {
  const unsigned threads = max_threads();
  CopiedRound round;
  std::size_t round_size = CopiedRound::first_length();
  for (std::size_t next = 0; next < static_cast<std::size_t>(PySequence_Fast_GET_SIZE(source));) {
    const std::size_t count =
        std::min(round_size, static_cast<std::size_t>(PySequence_Fast_GET_SIZE(source)) - next);
    py::object refused;
    PathLoad load = PathLoad::ok;
    const std::size_t read = round.read(source, next, count, threads, refused, load);
    if (read < count) {
      if (load == PathLoad::failed) {
        const py::error_already_set error;
        round.insert(trie, read, threads);
        throw error;
      }
      round.insert(trie, read, threads);
      bad_item(refused.ptr(), load, next + read);
    }
    round.insert(trie, count, threads);
    next += count;
    check_signals();
    round_size = round.next_length(count);
  }
}

}  // namespace

const py::str& default_size_column() {
  static const py::str* const name = new py::str("size");  // kept for the life of the process
  return *name;
}

void update(Self<SharedTrie, false> self, PathsArgument paths, const SizesArgument& sizes_argument,
            const std::string& path_column, const ColumnArgument& size_column) {
  const py::object& sizes = sizes_argument.object;
  PathTrie& trie = *self;
  PyObject* source = paths.object.ptr();
  SharedTrie* other = constructed_instance<SharedTrie>(source);
  const GatesHold held(*self, other);
  if (other != nullptr) {
    if (!sizes.is_none()) throw py::type_error("PathTrie.update(): a trie brings its own sizes; sizes must be None");
    trie.merge(*other, SignalCheckOver(trie, *other));
    return;
  }
  if (PyUnicode_Check(source) || PyBytes_Check(source) || PyByteArray_Check(source)) {
    throw py::type_error(std::string("PathTrie.update() takes an iterable of paths, not a single '") +
                         Py_TYPE(source)->tp_name + "'; use insert() for one path");
  }
  const py::handle size_name = size_column.object;
  if (!PyUnicode_Check(size_name.ptr()) && !PyBytes_Check(size_name.ptr())) {
    throw py::type_error(std::string("PathTrie.update(): size must be a str, not '") +
                         Py_TYPE(size_name.ptr())->tp_name + "'");
  }
  // The default is one object, told apart from a name the caller gave.
  const TableColumns names{path_column, size_name.cast<std::string>(), !sizes.is_none(),
                           !size_name.is(default_size_column()), {}};
  if (!sizes.is_none()) {
    update_with_sizes(trie, source, sizes, names);
    return;
  }
  // Lists and tuples are read in place. A signal handler may change the
  // list: its length and items are read afresh at every step.
  if ((PyList_CheckExact(source) || PyTuple_CheckExact(source)) &&
      CopiedRound::worth_reading(source, max_threads())) {
    update_in_rounds(trie, source);
    return;
  }
  HeldRound round(trie);
  // A round is inserted once it holds a batch, while its bytes are still
  // in the cache.
  auto add = [&](py::object item, std::size_t position) {
    add_item(round, trie, std::move(item), position);
    if (round.size() >= PathTrie::kBatchSize) round.flush();
  };
  if (PyList_CheckExact(source) || PyTuple_CheckExact(source)) {
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(source); ++i) {
      add(py::reinterpret_borrow<py::object>(item_prefetching_ahead(source, i)), static_cast<std::size_t>(i));
      if ((i + 1) % static_cast<Py_ssize_t>(kStepsBetweenSignalChecks) == 0) {
        // A signal handler finds every path before it inserted.
        round.flush();
        check_signals();
      }
    }
    round.flush();
    return;
  }
  // A column of an Arrow library, read from its buffers.
  SizeFeed no_sizes;
  if (insert_arrow_column(trie, source, names, no_sizes)) return;
  const auto iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(source));
  if (!iterator) throw py::error_already_set();
  const bool batched = runs_no_python(iterator.ptr());
  std::size_t position = 0;
  while (PyObject* next = PyIter_Next(iterator.ptr())) {
    add(py::reinterpret_steal<py::object>(next), position++);
    if (!batched) round.flush();
    // The built-in iterators, and those written in C, never look for a
    // signal themselves.
    if (position % kStepsBetweenSignalChecks == 0) {
      round.flush();
      check_signals();
    }
  }
  // What the iterator gave before it failed stays inserted.
  const bool failed = PyErr_Occurred() != nullptr;
  if (failed) {
    const py::error_already_set error;
    round.flush();
    throw error;
  }
  round.flush();
}

void insert_separated(Self<SharedTrie> self, const BufferArgument& data, const py::bytes& separator, bool sized) {
  if (PyObject_CheckBuffer(data.object.ptr()) == 0) {
    throw py::type_error(std::string("PathTrie.insert_separated(): data has type '") + Py_TYPE(data.object.ptr())->tp_name +
                         "'; expected bytes, bytearray or another buffer of bytes");
  }
  const std::string_view between = separator;
  if (between.size() != 1) throw py::value_error("separator must be a single byte");
  const py::buffer_info info = py::reinterpret_borrow<py::buffer>(data.object).request();
  if (info.itemsize != 1 || !PyBuffer_IsContiguous(info.view(), 'C')) {
    throw py::type_error("insert_separated() takes a contiguous buffer of bytes");
  }
  const std::string_view bytes(static_cast<const char*>(info.ptr),
                               static_cast<std::size_t>(info.size));
  // The buffer stays exported for the call, so neither another thread nor
  // a signal handler can resize or free it; the trie a handler may change
  // is read afresh by each insert.
  PathTrie& trie = *self;
  const unsigned threads = max_threads();
  if (!sized) {
    without_interpreter_lock(
        [&](auto& pause) { insert_records(trie, bytes, between.front(), threads, pause); }, [] {});
    return;
  }
  std::size_t bad = 0;
  without_interpreter_lock(
      [&](auto& pause) {
        try {
          insert_sized_records(trie, bytes, between.front(), threads, pause);
        } catch (const BadSizedRecord& error) {
          bad = error.record;
        }
      },
      [] {});
  if (bad == 0) return;
  // A ValueError that names the record, and holds its number as `record`.
  py::object error = py::reinterpret_borrow<py::object>(PyExc_ValueError)(
      "insert_separated(): record " + std::to_string(bad) + " does not start with a size and a tab");
  error.attr("record") = bad;
  PyErr_SetObject(PyExc_ValueError, error.ptr());
  throw py::error_already_set();
}

}  // namespace tovrin::bindings
