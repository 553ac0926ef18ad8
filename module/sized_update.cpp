// update(paths, sizes): each path paired with its size, a round of pairs at
// a time. Each loop here follows the rule of python_reentry.hpp.

#include "sized_update.hpp"

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../core/path_components.hpp"
#include "../core/thread_pool.hpp"
#include "copied_round.hpp"
#include "held_round.hpp"
#include "path_argument.hpp"
#include "python_reentry.hpp"
#include "shared_trie.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

constexpr const char* kMethod = "PathTrie.update()";

std::string item_name(std::size_t position) {
  return position == SIZE_MAX ? "size" : "size of item " + std::to_string(position);
}

// How many items `object` has, if it says without being iterated.
std::optional<std::size_t> known_length(py::handle object) {
  if (!PySequence_Check(object.ptr()) && !PyMapping_Check(object.ptr())) return std::nullopt;
  const Py_ssize_t length = PyObject_Size(object.ptr());
  if (length < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<std::size_t>(length);
}

[[noreturn]] void lengths_differ(py::handle paths, std::size_t paths_seen, bool paths_ended, py::handle sizes,
                                 std::size_t sizes_seen, bool sizes_ended) {
  auto count = [](py::handle object, std::size_t seen, bool ended) {
    if (ended) return std::to_string(seen);
    const std::optional<std::size_t> length = known_length(object);
    return length ? std::to_string(*length) : "at least " + std::to_string(seen);
  };
  throw py::value_error("PathTrie.update(): paths and sizes differ in length: " +
                        count(paths, paths_seen, paths_ended) + " paths, " + count(sizes, sizes_seen, sizes_ended) +
                        " sizes");
}

bool is_builtin_sequence(py::handle object) { return PyList_CheckExact(object.ptr()) || PyTuple_CheckExact(object.ptr()); }

// Whether taking the next item runs no Python code: the iterators of the
// built-in containers, as update() of paths alone takes them in batches
// (update_methods.cpp), and those of range(), which sizes may come as.
bool iterates_quietly(py::handle iterator) {
  const PyTypeObject* type = Py_TYPE(iterator.ptr());
  return type == &PyListIter_Type || type == &PyTupleIter_Type || type == &PyDictIterKey_Type ||
         type == &PySetIter_Type || type == &PyRangeIter_Type || type == &PyLongRangeIter_Type;
}

// Reads the sizes of a one-dimensional buffer of integers (a numpy array,
// an array.array) whole, with no Python object per item; false (with
// nothing read) for any other object, which is then iterated.
bool read_buffer_sizes(py::handle sizes, std::vector<std::uint64_t>& out) {
  if (!PyObject_CheckBuffer(sizes.ptr())) return false;
  Py_buffer view;
  if (PyObject_GetBuffer(sizes.ptr(), &view, PyBUF_FORMAT | PyBUF_STRIDES) != 0) {
    PyErr_Clear();
    return false;
  }
  const struct Release {
    Py_buffer* view;
    ~Release() { PyBuffer_Release(view); }
  } release{&view};
  std::string_view format = view.format != nullptr ? view.format : "B";
  if (!format.empty() && (format.front() == '@' || format.front() == '=' || format.front() == '<')) {
    format.remove_prefix(1);
  }
  constexpr std::string_view kSigned = "bhilqn", kUnsigned = "BHILQN";
  if (view.ndim != 1 || format.size() != 1 ||
      (kSigned.find(format[0]) == kSigned.npos && kUnsigned.find(format[0]) == kUnsigned.npos)) {
    return false;
  }
  const bool is_signed = kSigned.find(format[0]) != kSigned.npos;
  const auto* bytes = static_cast<const char*>(view.buf);
  const Py_ssize_t count = view.shape[0];
  out.reserve(static_cast<std::size_t>(count));
  // One item, widened: the sign is kept in `negative`.
  auto item = [&]<typename Signed, typename Unsigned>(const char* at, bool& negative) -> std::uint64_t {
    if (is_signed) {
      Signed value;
      std::memcpy(&value, at, sizeof value);
      negative = value < 0;
      return static_cast<std::uint64_t>(value);
    }
    Unsigned value;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  for (Py_ssize_t i = 0; i < count; ++i) {
    const char* at = bytes + i * view.strides[0];
    bool negative = false;
    std::uint64_t size;
    switch (view.itemsize) {
      case 1: size = item.operator()<std::int8_t, std::uint8_t>(at, negative); break;
      case 2: size = item.operator()<std::int16_t, std::uint16_t>(at, negative); break;
      case 4: size = item.operator()<std::int32_t, std::uint32_t>(at, negative); break;
      case 8: size = item.operator()<std::int64_t, std::uint64_t>(at, negative); break;
      default:
        out.clear();
        return false;
    }
    if (negative) throw py::value_error("PathTrie.update(): the size of item " + std::to_string(i) + " is negative");
    out.push_back(size);
  }
  return true;
}


// The sizes of `sizes`, a Python iterable, each checked, appended to
// `given`; what it raises is kept in `bad_size`, with the sizes before it
// read. True if it ended.
bool read_python_sizes(py::handle sizes, std::vector<std::uint64_t>& given, std::exception_ptr& bad_size) {
  const auto iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(sizes.ptr()));
  if (!iterator) throw py::error_already_set();
  try {
    while (PyObject* next = PyIter_Next(iterator.ptr())) {
      const auto item = py::reinterpret_steal<py::object>(next);
      given.push_back(size_of_item(item, kMethod, given.size()));
    }
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    return true;
  } catch (...) {
    bad_size = std::current_exception();
    return false;
  }
}

// An Arrow column of paths takes its sizes read whole beforehand (`given`,
// if `read_whole`; else read here); a bad size leaves the paths before it
// inserted with theirs. False if `paths` exports no column: `given` then
// holds the sizes, read.
bool update_arrow_paths(PathTrie& trie, py::handle paths, py::handle sizes, const TableColumns& names,
                        std::vector<std::uint64_t>& given, bool read_whole) {
  std::exception_ptr bad_size;
  const bool sizes_ended = read_whole || read_python_sizes(sizes, given, bad_size);
  SizeFeed feed{&given, 0, 0};
  if (!insert_arrow_column(trie, paths, names, feed)) {
    if (bad_size) std::rethrow_exception(bad_size);
    return false;
  }
  if (bad_size && feed.paths >= given.size()) std::rethrow_exception(bad_size);
  if (feed.paths != given.size() || !sizes_ended) {
    lengths_differ(paths, feed.paths, true, sizes, given.size(), sizes_ended);
  }
  return true;
}

// Where the sizes of Python paths come from, one at a time: read whole
// beforehand (an Arrow column, a buffer, or an iterable already read), a
// list or tuple read in place, or an iterator.
class SizeSource {
 public:
  SizeSource(py::handle sizes, const std::vector<std::uint64_t>* given)
      : sizes(sizes), given(given), sequence(given == nullptr && is_builtin_sequence(sizes)) {
    if (given == nullptr && !sequence) {
      iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(sizes.ptr()));
      if (!iterator) throw py::error_already_set();
    }
  }

  // Whether taking the next size runs no Python code.
  bool quiet() const { return given != nullptr || sequence || iterates_quietly(iterator); }

  // The size of item `i`, or nothing if the sizes ended before it. Python
  // code may run here, but for sizes read whole or in place.
  std::optional<std::uint64_t> next(std::size_t i) {
    if (given != nullptr) {
      if (i >= given->size()) return std::nullopt;
      return (*given)[i];
    }
    if (sequence) {
      if (static_cast<Py_ssize_t>(i) >= PySequence_Fast_GET_SIZE(sizes.ptr())) return std::nullopt;
      return size_of_item(PySequence_Fast_GET_ITEM(sizes.ptr(), static_cast<Py_ssize_t>(i)), kMethod, i);
    }
    PyObject* item = PyIter_Next(iterator.ptr());
    if (item == nullptr) {
      if (PyErr_Occurred() != nullptr) throw py::error_already_set();
      return std::nullopt;
    }
    return size_of_item(py::reinterpret_steal<py::object>(item), kMethod, i);
  }

  // Once `taken` sizes were taken for as many paths: whether any is left.
  bool left_after(std::size_t taken) {
    if (given != nullptr) return taken < given->size();
    if (sequence) return static_cast<Py_ssize_t>(taken) < PySequence_Fast_GET_SIZE(sizes.ptr());
    PyObject* item = PyIter_Next(iterator.ptr());
    if (item == nullptr) {
      if (PyErr_Occurred() != nullptr) throw py::error_already_set();
      return false;
    }
    Py_DECREF(item);
    return true;
  }

  // The sizes the lengths' message counts, and whether they all are.
  std::size_t count(std::size_t taken) const { return given != nullptr ? given->size() : taken; }
  bool counted_whole() const { return given != nullptr; }

 private:
  py::handle sizes;
  const std::vector<std::uint64_t>* given;
  bool sequence;
  py::object iterator;
};

// The sizes of a list or tuple whose items are all exact ints, read whole
// into `given`: reading those runs no Python code. False, with nothing
// kept, if any is something else (its __index__ may run any code) or is
// no size (its error is raised where the loop below raises it).
bool read_int_sizes(py::handle sizes, std::vector<std::uint64_t>& given) {
  PyObject* const* items = PySequence_Fast_ITEMS(sizes.ptr());
  const auto count = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(sizes.ptr()));
  for (std::size_t i = 0; i < count; ++i) {
    if (!PyLong_CheckExact(items[i])) return false;
  }
  given.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(items[i], &overflow);
    if (overflow != 0 || value < 0) {
      given.clear();
      return false;
    }
    given.push_back(static_cast<std::uint64_t>(value));
  }
  return true;
}

// A large list or tuple of paths with its sizes read whole: a round at a
// time, copied over threads as update() of paths alone reads a list
// (copied_round.hpp). The pairs are checked in order as the loop below
// checks each (a size, a path update() takes, a path that names a
// prefix), so that the same error comes for the same pair, with the pairs
// before it inserted.
void update_sized_in_rounds(PathTrie& trie, py::handle paths, py::handle sizes,
                            const std::vector<std::uint64_t>& given) {
  const unsigned threads = max_threads();
  CopiedRound round;
  std::size_t round_size = CopiedRound::first_length();
  std::size_t next = 0;
  while (next < static_cast<std::size_t>(PySequence_Fast_GET_SIZE(paths.ptr()))) {
    const std::size_t count =
        std::min(round_size, static_cast<std::size_t>(PySequence_Fast_GET_SIZE(paths.ptr())) - next);
    py::object refused;
    PathLoad load = PathLoad::ok;
    const std::size_t read = round.read(paths.ptr(), next, count, threads, refused, load);
    const std::uint64_t* round_sizes = given.data() + next;
    const std::size_t sized = std::min(read, given.size() - next);
    std::size_t good = 0;
    while (good < sized && !names_no_prefix(round.path(good))) ++good;
    if (good < count) {
      const std::size_t at = next + good;
      if (at >= given.size()) {
        round.insert(trie, good, threads, round_sizes);
        lengths_differ(paths, at + 1, false, sizes, at, true);
      }
      if (good == read) {
        if (load == PathLoad::failed) {
          const py::error_already_set error;
          round.insert(trie, good, threads, round_sizes);
          throw error;
        }
        round.insert(trie, good, threads, round_sizes);
        bad_item(refused.ptr(), load, at);
      }
      // Taken before the insertion, during which other threads may change
      // the list.
      const auto path = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(paths.ptr(), at));
      round.insert(trie, good, threads, round_sizes);
      no_path_for_size("PathTrie.update(): the size of item " + std::to_string(at) + " is given for ", path);
    }
    round.insert(trie, count, threads, round_sizes);
    next += count;
    check_signals();
    round_size = round.next_length(count);
  }
  if (next < given.size()) lengths_differ(paths, next, true, sizes, given.size(), true);
}

// Python paths, paired one by one with their sizes. Pairs wait in a round
// only while taking the next runs no Python code; otherwise each is
// inserted before the next is asked for, as insert() one by one would. A
// list or tuple long enough to split over threads goes in copied rounds
// when its sizes are read whole or are all ints that need no conversion
// (update_sized_in_rounds); with other sizes, in rounds of references that
// start as long as the stretch between two looks for a signal and double
// up to kPathsPerRound; anything
// else in batches, whose paths are inserted while their bytes are still in
// the cache.
void update_python_paths(PathTrie& trie, py::handle paths, py::handle sizes,
                         const std::vector<std::uint64_t>* given) {
  py::object path_iterator;
  const bool path_sequence = is_builtin_sequence(paths);
  if (!path_sequence) {
    path_iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(paths.ptr()));
    if (!path_iterator) throw py::error_already_set();
  }
  if (path_sequence && max_threads() > 1 &&
      static_cast<std::size_t>(PySequence_Fast_GET_SIZE(paths.ptr())) >= PathTrie::kParallelFrom) {
    std::vector<std::uint64_t> read_here;
    if (given == nullptr && is_builtin_sequence(sizes) && read_int_sizes(sizes, read_here)) given = &read_here;
    if (given != nullptr) {
      update_sized_in_rounds(trie, paths, sizes, *given);
      return;
    }
  }
  SizeSource source(sizes, given);
  const bool rounds = (path_sequence || iterates_quietly(path_iterator)) && source.quiet();
  const bool splits = rounds && path_sequence && max_threads() > 1 &&
                      static_cast<std::size_t>(PySequence_Fast_GET_SIZE(paths.ptr())) >= PathTrie::kParallelFrom;
  std::size_t round_limit = splits ? kStepsBetweenSignalChecks : rounds ? PathTrie::kBatchSize : 1;
  HeldRound round(trie);
  try {
    std::size_t i = 0;
    for (;; ++i) {
      py::object path;
      if (path_sequence) {
        // Read afresh at every step: a finaliser may change the list.
        const auto at = static_cast<Py_ssize_t>(i);
        if (at >= PySequence_Fast_GET_SIZE(paths.ptr())) break;
        path = py::reinterpret_borrow<py::object>(item_prefetching_ahead(paths.ptr(), at));
      } else {
        PyObject* next = PyIter_Next(path_iterator.ptr());
        if (next == nullptr) {
          if (PyErr_Occurred() != nullptr) throw py::error_already_set();
          break;
        }
        path = py::reinterpret_steal<py::object>(next);
      }
      const std::optional<std::uint64_t> size = source.next(i);
      if (!size) {
        round.flush();
        lengths_differ(paths, i + 1, false, sizes, i, true);
      }
      std::string_view bytes;
      const PathLoad load = load_path(path.ptr(), bytes);
      if (load == PathLoad::failed) throw py::error_already_set();
      if (load != PathLoad::ok) {
        round.flush();
        bad_item(path.ptr(), load, i);
      }
      if (names_no_prefix(bytes)) {
        round.flush();
        no_path_for_size("PathTrie.update(): the size of item " + std::to_string(i) + " is given for ", path);
      }
      if (PyByteArray_Check(path.ptr())) {
        round.flush();
        // Read again: the flush may have run a finaliser, which may resize it.
        if (load_path(path.ptr(), bytes) != PathLoad::ok) bad_item(path.ptr(), PathLoad::wrong_type, i);
        trie.insert_with_sizes(&bytes, &*size, 1, 1);
        continue;
      }
      round.add(std::move(path), bytes, *size);
      if (round.size() >= round_limit) {
        round.flush();
        if (splits) {
          // A signal handler finds every pair before it inserted.
          check_signals();
          round_limit = std::min(2 * round_limit, kPathsPerRound);
        }
      }
      if (!splits && (i + 1) % kStepsBetweenSignalChecks == 0) {
        round.flush();
        check_signals();
      }
    }
    round.flush();
    if (source.left_after(i)) lengths_differ(paths, i, true, sizes, source.count(i + 1), source.counted_whole());
  } catch (...) {
    // What was read before the failure goes in before it is raised.
    const std::exception_ptr failure = std::current_exception();
    round.flush();
    std::rethrow_exception(failure);
  }
}

}  // namespace

void no_path_for_size(const std::string& what, py::handle path) {
  throw py::value_error(what + py::repr(path).cast<std::string>() + ", which names no path: nothing would keep it");
}

std::uint64_t size_of_item(py::handle given, const char* method, std::size_t position) {
  // Any integer that says it is one (numpy's, say) through __index__; a
  // bool, though an int, is no size.
  py::object item = py::reinterpret_borrow<py::object>(given);
  if (!PyLong_Check(item.ptr()) && !PyBool_Check(item.ptr()) && PyIndex_Check(item.ptr())) {
    item = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
    if (!item) throw py::error_already_set();
  }
  if (!PyLong_Check(item.ptr()) || PyBool_Check(item.ptr())) {
    throw py::type_error(std::string(method) + ": the " + item_name(position) + " has type '" +
                         Py_TYPE(given.ptr())->tp_name + "'; expected int");
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
  if (value == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  if (overflow < 0 || (overflow == 0 && value < 0)) {
    throw py::value_error(std::string(method) + ": the " + item_name(position) + " is negative");
  }
  if (overflow == 0) return static_cast<std::uint64_t>(value);
  const unsigned long long wide = PyLong_AsUnsignedLongLong(item.ptr());
  if (wide == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    PyErr_SetString(PyExc_OverflowError,
                    (std::string(method) + ": the " + item_name(position) + " is more than 2**64 - 1").c_str());
    throw py::error_already_set();
  }
  return wide;
}

void insert_sized(Self<SharedTrie> self, const PathArgument& path, const SizeArgument& size) {
  if (size.object.is_none()) {
    self->insert(path.bytes);
    return;
  }
  const std::uint64_t bytes = size_of_item(size.object, "PathTrie.insert()", SIZE_MAX);
  if (names_no_prefix(path.bytes)) {
    // Only '.' and '/': ASCII.
    no_path_for_size("PathTrie.insert(): a size is given for ", py::str(path.bytes.data(), path.bytes.size()));
  }
  self->insert_with_sizes(&path.bytes, &bytes, 1, 1);
}

void update_with_sizes(PathTrie& trie, py::handle paths, py::handle sizes, const TableColumns& names) {
  std::vector<std::uint64_t> given;
  const bool read_whole = read_arrow_sizes(sizes, given) || read_buffer_sizes(sizes, given);
  const bool arrow_paths = py::hasattr(paths, "__arrow_c_stream__") || py::hasattr(paths, "__arrow_c_array__");
  if (arrow_paths && update_arrow_paths(trie, paths, sizes, names, given, read_whole)) return;
  // An Arrow-like object that exports nothing but iterates is read as any
  // iterable, with its sizes as read.
  update_python_paths(trie, paths, sizes, read_whole || arrow_paths ? &given : nullptr);
}

}  // namespace tovrin::bindings
