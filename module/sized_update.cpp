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
#include "path_argument.hpp"
#include "python_reentry.hpp"
#include "shared_trie.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// How far ahead of the item being read the next items are asked for.
constexpr Py_ssize_t kItemsAhead = 16;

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

[[noreturn]] void bad_path(py::handle item, PathLoad load, std::size_t position) {
  if (load == PathLoad::not_encodable) {
    throw py::type_error("PathTrie.update(): item " + std::to_string(position) +
                         " is a str that cannot be encoded as UTF-8");
  }
  throw py::type_error("PathTrie.update(): item " + std::to_string(position) + " has type '" +
                       Py_TYPE(item.ptr())->tp_name + "'; expected str, bytes or bytearray");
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

// The pairs read but not inserted yet: each path's object is held until
// the round is inserted, so its bytes stay where they are.
class SizedRound {
 public:
  explicit SizedRound(PathTrie& trie) : trie(trie) {}
  SizedRound(const SizedRound&) = delete;
  SizedRound& operator=(const SizedRound&) = delete;
  ~SizedRound() { release(); }

  void add(py::object owner, std::string_view path, std::uint64_t size) {
    held.push_back(owner.release().ptr());
    paths.push_back(path);
    sizes.push_back(size);
  }
  std::size_t size() const { return paths.size(); }

  // Inserts the round; the references go after the insertion, as dropping
  // one may run a finaliser.
  void flush() {
    try {
      if (paths.size() <= PathTrie::kBatchSize) {
        // Too few to be worth letting go of the interpreter lock.
        trie.insert_with_sizes(paths.data(), sizes.data(), paths.size(), 1);
      } else {
        insert_without_interpreter_lock(trie, paths, sizes.data());
      }
    } catch (...) {
      release();
      throw;
    }
    release();
  }

 private:
  void release() {
    paths.clear();
    sizes.clear();
    for (PyObject* item : held) Py_DECREF(item);
    held.clear();
  }

  PathTrie& trie;
  std::vector<PyObject*> held;
  std::vector<std::string_view> paths;
  std::vector<std::uint64_t> sizes;
};

// Inserts one path with its size at once: a bytearray, which Python code
// could resize while a round waits.
void insert_now(PathTrie& trie, std::string_view path, std::uint64_t size) {
  trie.insert_with_sizes(&path, &size, 1, 1);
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
  constexpr const char* kMethod = "PathTrie.update()";
  std::vector<std::uint64_t> given;
  const bool arrow_sizes = read_arrow_sizes(sizes, given) || read_buffer_sizes(sizes, given);
  if (py::hasattr(paths, "__arrow_c_stream__") || py::hasattr(paths, "__arrow_c_array__")) {
    // An Arrow column of paths takes its sizes read whole beforehand; a bad
    // size leaves the paths before it inserted with theirs.
    std::exception_ptr bad_size;
    bool sizes_ended = arrow_sizes;
    if (!arrow_sizes) {
      const auto iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(sizes.ptr()));
      if (!iterator) throw py::error_already_set();
      try {
        while (PyObject* next = PyIter_Next(iterator.ptr())) {
          const auto item = py::reinterpret_steal<py::object>(next);
          given.push_back(size_of_item(item, kMethod, given.size()));
        }
        if (PyErr_Occurred() != nullptr) throw py::error_already_set();
        sizes_ended = true;
      } catch (...) {
        bad_size = std::current_exception();
      }
    }
    SizeFeed feed{&given, 0, 0};
    if (insert_arrow_column(trie, paths, names, feed)) {
      if (bad_size && feed.paths >= given.size()) std::rethrow_exception(bad_size);
      if (feed.paths != given.size() || !sizes_ended) {
        lengths_differ(paths, feed.paths, true, sizes, given.size(), sizes_ended);
      }
      return;
    }
    if (bad_size) std::rethrow_exception(bad_size);
    // An Arrow-like object that exports nothing, but iterates: read below,
    // its sizes as read.
    return update_with_sizes(trie, paths, py::cast(given), names);
  }
  // Python paths, paired one by one with Python sizes or an Arrow column's.
  py::object path_iterator;
  const bool path_sequence = is_builtin_sequence(paths);
  if (!path_sequence) {
    path_iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(paths.ptr()));
    if (!path_iterator) throw py::error_already_set();
  }
  const bool size_sequence = !arrow_sizes && is_builtin_sequence(sizes);
  py::object size_iterator;
  if (!arrow_sizes && !size_sequence) {
    size_iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(sizes.ptr()));
    if (!size_iterator) throw py::error_already_set();
  }
  // Pairs wait in a round only while taking the next runs no Python code;
  // otherwise each is inserted before the next is asked for, as insert()
  // one by one would. A list or tuple long enough to split over threads
  // goes in rounds that start as long as the stretch between two looks for
  // a signal and double up to kPathsPerRound, as update() of paths alone
  // splits it; anything else in batches, whose paths are inserted while
  // their bytes are still in the cache.
  const bool rounds = (path_sequence || iterates_quietly(path_iterator)) &&
                      (arrow_sizes || size_sequence || iterates_quietly(size_iterator));
  const bool splits = rounds && path_sequence && max_threads() > 1 &&
                      static_cast<std::size_t>(PySequence_Fast_GET_SIZE(paths.ptr())) >= PathTrie::kParallelFrom;
  std::size_t round_limit = splits ? kStepsBetweenSignalChecks : rounds ? PathTrie::kBatchSize : 1;
  SizedRound round(trie);
  try {
    std::size_t i = 0;
    for (;; ++i) {
      py::object path;
      if (path_sequence) {
        // Read afresh at every step: a finaliser may change the list.
        const Py_ssize_t length = PySequence_Fast_GET_SIZE(paths.ptr());
        const auto at = static_cast<Py_ssize_t>(i);
        if (at >= length) break;
        if (at + kItemsAhead < length) {
          // The items of a shuffled list lie all over the heap.
          const char* ahead = reinterpret_cast<const char*>(PySequence_Fast_GET_ITEM(paths.ptr(), at + kItemsAhead));
          __builtin_prefetch(ahead);
          __builtin_prefetch(ahead + 64);
        }
        path = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(paths.ptr(), at));
      } else {
        PyObject* next = PyIter_Next(path_iterator.ptr());
        if (next == nullptr) {
          if (PyErr_Occurred() != nullptr) throw py::error_already_set();
          break;
        }
        path = py::reinterpret_steal<py::object>(next);
      }
      std::uint64_t size;
      if (arrow_sizes) {
        if (i >= given.size()) lengths_differ(paths, i + 1, false, sizes, i, true);
        size = given[i];
      } else if (size_sequence) {
        if (static_cast<Py_ssize_t>(i) >= PySequence_Fast_GET_SIZE(sizes.ptr())) {
          round.flush();
          lengths_differ(paths, i + 1, false, sizes, i, true);
        }
        size = size_of_item(PySequence_Fast_GET_ITEM(sizes.ptr(), static_cast<Py_ssize_t>(i)), kMethod, i);
      } else {
        PyObject* next = PyIter_Next(size_iterator.ptr());
        if (next == nullptr) {
          if (PyErr_Occurred() != nullptr) throw py::error_already_set();
          round.flush();
          lengths_differ(paths, i + 1, false, sizes, i, true);
        }
        size = size_of_item(py::reinterpret_steal<py::object>(next), kMethod, i);
      }
      std::string_view bytes;
      const PathLoad load = load_path(path.ptr(), bytes);
      if (load == PathLoad::failed) throw py::error_already_set();
      if (load != PathLoad::ok) {
        round.flush();
        bad_path(path, load, i);
      }
      if (names_no_prefix(bytes)) {
        round.flush();
        no_path_for_size("PathTrie.update(): the size of item " + std::to_string(i) + " is given for ", path);
      }
      if (PyByteArray_Check(path.ptr())) {
        round.flush();
        // Read again: the flush may have run a finaliser, which may resize it.
        if (load_path(path.ptr(), bytes) != PathLoad::ok) bad_path(path, PathLoad::wrong_type, i);
        insert_now(trie, bytes, size);
        continue;
      }
      round.add(std::move(path), bytes, size);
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
    const bool sizes_left = arrow_sizes ? i < given.size()
                            : size_sequence ? static_cast<Py_ssize_t>(i) < PySequence_Fast_GET_SIZE(sizes.ptr())
                                            : [&] {
      PyObject* next = PyIter_Next(size_iterator.ptr());
      if (next == nullptr) {
        if (PyErr_Occurred() != nullptr) throw py::error_already_set();
        return false;
      }
      Py_DECREF(next);
      return true;
    }();
    if (sizes_left) lengths_differ(paths, i, true, sizes, i + 1, false);
  } catch (...) {
    // What was read before the failure goes in before it is raised.
    const std::exception_ptr failure = std::current_exception();
    round.flush();
    std::rethrow_exception(failure);
  }
}

}  // namespace tovrin::bindings
