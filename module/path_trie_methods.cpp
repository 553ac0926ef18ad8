// PathTrie's Python methods: listings, writing, batch insertion, the
// container protocol and pickling. Each loop here follows the rule of
// python_reentry.hpp.

#include "path_trie_methods.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../core/child_index.hpp"
#include "../core/ordered_runs.hpp"
#include "../core/path_listing.hpp"
#include "../core/path_records.hpp"
#include "../core/thread_pool.hpp"
#include "../core/trie_state.hpp"
#include "arrow_input.hpp"
#include "arrow_output.hpp"
#include "held_batch.hpp"
#include "listing_options.hpp"
#include "path_str.hpp"
#include "python_reentry.hpp"
#include "sized_update.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// Output goes to the file in blocks of about this size.
constexpr std::size_t kWriteBlock = 1 << 20;

// How many of `offered` bytes a write() says it took, from what it returned.
std::size_t bytes_taken(const py::object& written, std::size_t offered) {
  if (written.is_none()) {
    // What a raw file in non-blocking mode returns when it would block.
    PyErr_Format(PyExc_BlockingIOError,
                 "write() returned None: it took none of the %zu bytes offered (a non-blocking "
                 "file that would block?)",
                 offered);
    throw py::error_already_set();
  }
  if (!PyLong_Check(written.ptr())) {
    throw py::type_error(std::string("write() returned '") + Py_TYPE(written.ptr())->tp_name +
                         "', not an int");
  }
  const Py_ssize_t taken = PyLong_AsSsize_t(written.ptr());
  if (taken == -1 && PyErr_Occurred() != nullptr) PyErr_Clear();  // too large: refused below
  if (taken <= 0 || static_cast<std::size_t>(taken) > offered) {
    throw py::value_error("write() returned " + py::repr(written).cast<std::string>() + " for " +
                          std::to_string(offered) + " bytes offered; expected 1 to " +
                          std::to_string(offered));
  }
  return static_cast<std::size_t>(taken);
}

// Hands `bytes` to `write` as one bytes object. After a short write the rest
// goes as views of that same object, so no byte is copied again, each view
// at most twice what the last write took (and growing again while writes
// take all they are offered), so that a file that takes a little at a time
// is offered a small multiple of what it writes, not the whole rest again
// and again.
void write_all(const py::object& write, std::string_view bytes) {
  const py::bytes block = to_bytes(bytes);
  std::size_t done = bytes_taken(write(block), bytes.size());
  if (done == bytes.size()) return;
  const auto view = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(block.ptr()));
  if (!view) throw py::error_already_set();
  std::size_t offer = 2 * done;
  while (done < bytes.size()) {
    const std::size_t length = std::min(offer, bytes.size() - done);
    const auto rest = py::reinterpret_steal<py::object>(PySequence_GetSlice(
        view.ptr(), static_cast<Py_ssize_t>(done), static_cast<Py_ssize_t>(done + length)));
    if (!rest) throw py::error_already_set();
    const std::size_t taken = bytes_taken(write(rest), length);
    done += taken;
    offer = 2 * taken;
  }
}

// How far ahead of the item being read update() asks for the next items.
constexpr Py_ssize_t kItemsAhead = 16;

[[noreturn]] void bad_item(PyObject* item, PathLoad load, std::size_t position) {
  if (load == PathLoad::not_encodable) {
    throw py::type_error("PathTrie.update(): item " + std::to_string(position) +
                         " is a str that cannot be encoded as UTF-8");
  }
  throw py::type_error("PathTrie.update(): item " + std::to_string(position) + " has type '" +
                       Py_TYPE(item)->tp_name + "'; expected str, bytes or bytearray");
}

// Whether taking the next item of `iterator` runs no Python code, as with
// the iterators of the built-in containers. Any other (a generator, a map)
// may change the trie between two items: each item is then inserted before
// the next is asked for, as inserting them one by one would.
bool runs_no_python(PyObject* iterator) {
  const PyTypeObject* type = Py_TYPE(iterator);
  return type == &PyListIter_Type || type == &PyTupleIter_Type || type == &PyDictIterKey_Type ||
         type == &PySetIter_Type;
}

// Adds the path `item` to `batch`, which takes over the reference. A
// bytearray, which Python code could resize while the batch waits, is
// inserted at once, after the paths before it; so is a bad item's error
// raised. The reference is taken before the item is read: reading a str
// may run Python code that drops every other reference to it.
void add_item(HeldBatch& batch, PathTrie& trie, py::object item, std::size_t position) {
  std::string_view bytes;
  const PathLoad load = load_path(item.ptr(), bytes);
  if (load == PathLoad::ok && !PyByteArray_Check(item.ptr())) return batch.add(std::move(item), bytes);
  if (load == PathLoad::failed) {
    // Set aside while the flush may run Python code.
    const py::error_already_set error;
    batch.flush();
    throw error;
  }
  batch.flush();
  if (load != PathLoad::ok) bad_item(item.ptr(), load, position);
  // Read again: the flush may have run a finaliser, which may resize it.
  if (load_path(item.ptr(), bytes) != PathLoad::ok) bad_item(item.ptr(), PathLoad::wrong_type, position);
  trie.insert(bytes);
}

// A large list or tuple, a round at a time: the round's str and bytes are
// held, and their bytes inserted without the interpreter lock, over
// threads (other threads may change the list meanwhile: the items stay
// alive). Rounds start as long as the stretch between two looks for a
// signal in a loop that reads one path at a time, and double up to
// kPathsPerRound, so that a signal handler that changes the list early
// finds the call as early as such a loop. Reading a str or bytes runs no Python code, so the list does
// not change while a round is read; any other item (a bytearray, a bad
// item) goes as before, after the round before it.
void update_in_rounds(PathTrie& trie, PyObject* source) {
  std::vector<PyObject*> held;
  std::vector<std::string_view> round;
  std::size_t round_size = kStepsBetweenSignalChecks;
  auto insert_round = [&] {
    struct Release {
      std::vector<PyObject*>& held;
      ~Release() {
        for (PyObject* item : held) Py_DECREF(item);
        held.clear();
      }
    } release{held};
    insert_without_interpreter_lock(trie, round);
    round.clear();
  };
  try {
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(source); ++i) {
      if (i + kItemsAhead < PySequence_Fast_GET_SIZE(source)) {
        const char* ahead = reinterpret_cast<const char*>(PySequence_Fast_GET_ITEM(source, i + kItemsAhead));
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
      }
      PyObject* item = PySequence_Fast_GET_ITEM(source, i);
      py::object owner;
      if (PyUnicode_CheckExact(item) || PyBytes_CheckExact(item)) {
        // Held before it is read: reading a str that has no UTF-8 form
        // may run Python code.
        owner = py::reinterpret_borrow<py::object>(item);
        std::string_view bytes;
        if (load_path(item, bytes) == PathLoad::ok) {
          held.push_back(owner.release().ptr());
          round.push_back(bytes);
          if (round.size() == round_size) {
            insert_round();
            check_signals();
            round_size = std::min(2 * round_size, kPathsPerRound);
          }
          continue;
        }
        // Read again below, where its error is raised.
        PyErr_Clear();
      } else {
        owner = py::reinterpret_borrow<py::object>(item);
      }
      insert_round();
      HeldBatch batch(trie);
      add_item(batch, trie, owner, static_cast<std::size_t>(i));
      batch.flush();
    }
  } catch (...) {
    insert_round();
    throw;
  }
  insert_round();
}

// A state, read and checked whole before anything is changed.
struct State {
  std::unique_ptr<PathTrie> trie;
  py::dict dict;
  py::object slots;  // a dict, or None
};

State read_state(py::handle self, const py::object& state) {
  const bool shaped = PyTuple_Check(state.ptr()) &&
                      (PyTuple_GET_SIZE(state.ptr()) == 2 || PyTuple_GET_SIZE(state.ptr()) == 3);
  if (!shaped || !PyBytes_Check(PyTuple_GET_ITEM(state.ptr(), 0)) ||
      !PyDict_Check(PyTuple_GET_ITEM(state.ptr(), 1)) ||
      (PyTuple_GET_SIZE(state.ptr()) == 3 && !PyDict_Check(PyTuple_GET_ITEM(state.ptr(), 2)))) {
    throw py::type_error("PathTrie state must be a tuple of bytes and a dict");
  }
  State read;
  read.dict = py::reinterpret_borrow<py::dict>(PyTuple_GET_ITEM(state.ptr(), 1));
  read.slots = PyTuple_GET_SIZE(state.ptr()) == 3
                   ? py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(state.ptr(), 2))
                   : py::none();
  if (!read.dict.empty() && Py_TYPE(self.ptr())->tp_dictoffset == 0) {
    throw py::value_error(std::string("PathTrie state holds attributes, but '") +
                          Py_TYPE(self.ptr())->tp_name + "' objects have no __dict__");
  }
  const auto bytes = py::reinterpret_borrow<py::bytes>(PyTuple_GET_ITEM(state.ptr(), 0));
  // The trie being made is no one else's, and the bytes cannot change.
  read.trie = load_state(std::string_view(bytes), check_signals);
  return read;
}

// Restores the instance dictionary and slots, as copyreg does for plain
// classes.
void restore_attributes(py::handle self, const State& state) {
  if (Py_TYPE(self.ptr())->tp_dictoffset != 0) py::setattr(self, "__dict__", state.dict);
  if (state.slots.is_none()) return;
  for (const auto& [name, value] : py::reinterpret_borrow<py::dict>(state.slots)) {
    py::setattr(self, name, value);
  }
}

}  // namespace

py::typing::List<std::string> list_paths(Self<SharedTrie> self, const py::str& order,
                                         bool dirs_only, const UnderArgument& under,
                                         const DepthArgument& max_depth) {
  const PathTrie& trie = *self;
  const ListingOptions options = listing_options(trie, order, dirs_only, under, max_depth);
  const ChangeGuard guard(trie, dirs_only);
  if (max_threads() > 1 && trie.size() >= kSplitListingFrom) {
    // A large listing is spelled by threads first, without the interpreter
    // lock, and only then made into str objects: the trie is not read
    // again, and what the collector runs meanwhile cannot reach it.
    const PathArray spelled = listing_as_arrow(trie, options);
    auto list = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(spelled.paths_count())));
    if (!list) throw py::error_already_set();
    std::size_t filled = 0;
    for_each_path(spelled, [&](std::string_view path) {
      PyObject* item = to_str(path);
      if (item == nullptr) throw py::error_already_set();
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(filled++), item);
      if (filled % kStepsBetweenSignalChecks == 0) {
        check_signals();
        guard.check();
      }
    });
    return py::reinterpret_steal<py::typing::List<std::string>>(list.release());
  }
  py::object result;
  // The list is made before the index the listing reads wherever its length
  // is known, so that nothing the collector runs while it is allocated can
  // leave the index pointing at freed keys.
  const bool length_known = options.whole() && !dirs_only;
  if (length_known) {
    result = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(trie.size())));
    if (!result) throw py::error_already_set();
  }
  guard.check();
  PathListing listing(trie, options);
  if (!length_known) {
    result = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(listing.size())));
    if (!result) throw py::error_already_set();
    guard.check();
  }
  std::size_t filled = 0;
  listing.for_each([&](const ListedPath& listed) {
    PyObject* item = to_str(listed.path, listed.ascii);
    if (item == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(filled++), item);
    if (filled % kStepsBetweenSignalChecks == 0) {
      check_signals();
      guard.check();
    }
  });
  return py::reinterpret_steal<py::typing::List<std::string>>(result.release());
}

std::size_t write_paths(Self<SharedTrie> self, const py::object& file, const py::bytes& separator,
                        const py::str& order, bool dirs_only, const UnderArgument& under,
                        const DepthArgument& max_depth) {
  const PathTrie& trie = *self;
  const std::string_view between = separator;
  if (between.empty()) throw py::value_error("separator must not be empty");
  // Looking up `write` runs Python code (a property, say): before the guard
  // and before `under` is resolved to a node.
  const py::object write = file.attr("write");
  const ListingOptions options = listing_options(trie, order, dirs_only, under, max_depth);
  const ChangeGuard guard(trie, dirs_only);
  PathListing listing(trie, options);
  std::string block;
  block.reserve(kWriteBlock + 4096);
  auto put = [&](std::string_view bytes) {
    check_signals();
    write_all(write, bytes);
    guard.check();
  };
  auto flush = [&] {
    put(block);
    block.clear();
  };
  listing.for_each([&](const ListedPath& listed) {
    const std::string_view path = listed.path;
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

py::typing::List<std::string> child_names(Self<SharedTrie> self, const LookupArgument& path,
                                          const py::str& order) {
  const PathTrie& trie = *self;
  const SiblingOrder sibling = sibling_order(order);
  const std::optional<NodeId> node = node_of(trie, path.object, "path");
  if (!node) {
    PyErr_SetObject(PyExc_KeyError, path.object.ptr());
    throw py::error_already_set();
  }
  const ChangeGuard guard(trie);
  const auto index = trie.child_index();
  OrderedRuns runs(sibling);
  const auto children = runs.ordered(index->children_of(*node), *node == kRootId, 0);
  auto result = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(children.size())));
  if (!result) throw py::error_already_set();
  guard.check();  // making the list may have run the collector
  Py_ssize_t filled = 0;
  for (const ChildIndex::Entry& child : children) {
    PyObject* name = to_str(child.key_view());
    if (name == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(result.ptr(), filled++, name);
  }
  return py::reinterpret_steal<py::typing::List<std::string>>(result.release());
}

std::size_t count_paths(Self<SharedTrie> self, const UnderArgument& under,
                        const DepthArgument& max_depth, bool dirs_only) {
  const PathTrie& trie = *self;
  const ListingOptions options =
      listing_options(trie, py::str("insertion"), dirs_only, under, max_depth);
  if (options.whole() && !dirs_only) return trie.size();
  return PathListing(trie, options).size();
}

void update(Self<SharedTrie> self, PathsArgument paths, const SizesArgument& sizes_argument,
            const std::string& path_column, const std::string& size_column) {
  const py::object& sizes = sizes_argument.object;
  PathTrie& trie = *self;
  PyObject* source = paths.object.ptr();
  if (SharedTrie* other = constructed_instance<SharedTrie>(source)) {
    if (!sizes.is_none()) throw py::type_error("PathTrie.update(): a trie brings its own sizes; sizes must be None");
    const GateHold held(*other);
    trie.merge(*other, SignalCheckOver(trie, *other));
    return;
  }
  if (PyUnicode_Check(source) || PyBytes_Check(source) || PyByteArray_Check(source)) {
    throw py::type_error(std::string("PathTrie.update() takes an iterable of paths, not a single '") +
                         Py_TYPE(source)->tp_name + "'; use insert() for one path");
  }
  const TableColumns names{path_column, size_column, !sizes.is_none()};
  if (!sizes.is_none()) {
    update_with_sizes(trie, source, sizes, names);
    return;
  }
  // Lists and tuples are read in place. A signal handler may change the
  // list: its length and items are read afresh at every step.
  if ((PyList_CheckExact(source) || PyTuple_CheckExact(source)) && max_threads() > 1 &&
      static_cast<std::size_t>(PySequence_Fast_GET_SIZE(source)) >= PathTrie::kParallelFrom) {
    update_in_rounds(trie, source);
    return;
  }
  HeldBatch batch(trie);
  if (PyList_CheckExact(source) || PyTuple_CheckExact(source)) {
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(source); ++i) {
      // The items of a shuffled list lie all over the heap: ask for an
      // item's header and first bytes well before reading them.
      if (i + kItemsAhead < PySequence_Fast_GET_SIZE(source)) {
        const char* ahead = reinterpret_cast<const char*>(PySequence_Fast_GET_ITEM(source, i + kItemsAhead));
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
      }
      add_item(batch, trie, py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(source, i)),
               static_cast<std::size_t>(i));
      if ((i + 1) % static_cast<Py_ssize_t>(kStepsBetweenSignalChecks) == 0) {
        // A signal handler finds every path before it inserted.
        batch.flush();
        check_signals();
      }
    }
    batch.flush();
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
    add_item(batch, trie, py::reinterpret_steal<py::object>(next), position++);
    if (!batched) batch.flush();
    // The built-in iterators, and those written in C, never look for a
    // signal themselves.
    if (position % kStepsBetweenSignalChecks == 0) {
      batch.flush();
      check_signals();
    }
  }
  // What the iterator gave before it failed stays inserted.
  const bool failed = PyErr_Occurred() != nullptr;
  if (failed) {
    const py::error_already_set error;
    batch.flush();
    throw error;
  }
  batch.flush();
}

void insert_separated(Self<SharedTrie> self, const py::buffer& data, const py::bytes& separator, bool sized) {
  const std::string_view between = separator;
  if (between.size() != 1) throw py::value_error("separator must be a single byte");
  const py::buffer_info info = data.request();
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

bool contains_path(Self<SharedTrie> self, py::handle path) {
  std::string_view bytes;
  switch (load_path(path.ptr(), bytes)) {
    case PathLoad::ok:
      return self->find(bytes).has_value();
    case PathLoad::not_encodable:
      // No stored path can equal a str that has no UTF-8 form.
      return false;
    case PathLoad::failed:
      throw py::error_already_set();
    case PathLoad::wrong_type:
      break;
  }
  throw py::type_error(std::string("'in <PathTrie>' requires str, bytes or bytearray as left "
                                   "operand, not ") +
                       Py_TYPE(path.ptr())->tp_name);
}

py::object equals(Self<SharedTrie> self, py::handle other) {
  if (SharedTrie* theirs = constructed_instance<SharedTrie>(other.ptr())) {
    const GateHold held(*theirs);
    return py::bool_(self->same_contents(*theirs, SignalCheckOver(*self, *theirs)));
  }
  return py::reinterpret_borrow<py::object>(Py_NotImplemented);
}

std::size_t size_of(Self<SharedTrie> self) {
  return static_cast<std::size_t>(Py_TYPE(self.object)->tp_basicsize) + sizeof(SharedTrie) +
         self->memory_bytes();
}

void reinitialise(PathTrie& trie) { trie.clear(); }

py::tuple get_state(Self<SharedTrie> self) {
  const py::handle object(self.object);
  const py::bytes nodes = to_bytes(save_state(*self));
  py::object dict = py::getattr(object, "__dict__", py::dict());
  // The slots of a subclass, found as copyreg finds them for plain classes
  // (which caches their names on the subclass). PathTrie itself has none.
  py::dict slots;
  if (Py_TYPE(self.object) != reinterpret_cast<PyTypeObject*>(py::type::of<SharedTrie>().ptr())) {
    const py::list names = py::module_::import("copyreg").attr("_slotnames")(py::type::of(object));
    for (const py::handle name : names) {
      if (py::hasattr(object, name)) slots[name] = object.attr(name);
    }
  }
  if (slots.empty()) return py::make_tuple(nodes, dict);
  return py::make_tuple(nodes, dict, slots);
}

py::tuple reduce(Self<SharedTrie> self) {
  // Made by __new__, then given its state: every pickle protocol, copy and
  // deepcopy take this way, and a subclass's own __getstate__ is honoured.
  const py::handle object(self.object);
  return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                        py::make_tuple(py::type::of(object)), object.attr("__getstate__")());
}

void construct_from_state(py::detail::value_and_holder& v_h, const py::object& state) {
  const py::handle self(reinterpret_cast<PyObject*>(v_h.inst));
  State read = read_state(self, state);
  restore_attributes(self, read);
  auto trie = std::make_unique<SharedTrie>();
  trie->swap(*read.trie);
  py::detail::initimpl::construct<py::class_<SharedTrie>>(v_h, std::move(trie), false);
}

void replace_from_state(PathTrie& trie, py::handle self, const py::object& state) {
  State read = read_state(self, state);
  restore_attributes(self, read);
  trie.swap(*read.trie);
}

}  // namespace tovrin::bindings
