// PathTrie's listings as Python sees them: lists, walks, Arrow arrays,
// the names below a path and counts. Each loop here follows the rule of
// python_reentry.hpp.

#include <pybind11/pybind11.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../core/path_listing.hpp"
#include "../core/spelled_listing.hpp"
#include "../core/thread_pool.hpp"
#include "arena_reserve.hpp"
#include "arrow_output.hpp"
#include "listing_options.hpp"
#include "path_str.hpp"
#include "path_trie_iterator_methods.hpp"
#include "path_trie_methods.hpp"
#include "python_reentry.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

PythonWalk walk_whole(Self<SharedTrie> self) { return walk_of_trie(self, {}); }

PythonWalk walk_paths(Self<SharedTrie> self, const py::str& order, bool dirs_only, const UnderArgument& under,
                      const DepthArgument& max_depth) {
  return walk_of_trie(self, listing_options(*self, order, dirs_only, under, max_depth));
}

namespace {

// Arenas faulted in and waiting at most, for a large listing's str objects:
// 64 MiB, about 600,000 paths' worth.
constexpr std::size_t kArenasReady = 64;

// Places a new str of each path given, in turn, in a list made to length,
// checking for signals and for a change to the trie every so many paths.
class StrFiller {
 public:
  StrFiller(PyObject* list, const ChangeGuard& guard) : list(list), guard(guard) {}

  void add(std::string_view path, bool ascii) {
    PyObject* item = to_str(path, ascii);
    if (item == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(filled++), item);
    if (filled % kStepsBetweenSignalChecks == 0) {
      check_signals();
      guard.check();
    }
  }

 private:
  PyObject* list;
  const ChangeGuard& guard;
  std::size_t filled = 0;
};

// A large listing, spelled in pieces by threads while this thread makes
// the str objects of each piece spelled: nothing for a listing too small
// to cut. The interpreter lock is held throughout, so no other Python
// thread runs; nor does any Python code on this one while the threads read
// the trie: the collector is off (what it frees could run code that
// changes the trie) and signals are looked for only once they are done.
std::optional<py::object> list_in_turn(const PathTrie& trie, const ListingOptions& options, unsigned threads,
                                       const ChangeGuard& guard) {
  const std::size_t count = PathListing::count(trie, options);
  if (count < kSplitListingFrom) return std::nullopt;
  auto list = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) throw py::error_already_set();
  guard.check();  // making the list may have run the collector
  const bool collecting = PyGC_Disable() != 0;
  Py_ssize_t filled = 0;
  bool cut;
  // The str objects' arenas, faulted in by the other threads between the
  // pieces they spell.
  std::optional<ArenaReserve> arenas;
  if (ArenaReserve::available()) {
    arenas.emplace(kArenasReady, false);
    // And first the list's own slots, which it fills in order.
    arenas->pages().fault_in_first(reinterpret_cast<PyListObject*>(list.ptr())->ob_item,
                                   count * sizeof(PyObject*));
  }
  try {
    cut = spell_listing_in_turn(trie, options, threads, [&](const PathColumn& piece) {
      // The pieces hold the listing that was counted, path for path; a
      // slot past the list's end would be memory not its own.
      if (static_cast<std::size_t>(filled) + piece.size() > count) throw std::logic_error("a listing's pieces outgrew it");
      for (std::size_t i = 0; i < piece.size(); ++i) {
        PyObject* item = to_str(piece.path_at(i));
        if (item == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(list.ptr(), filled++, item);
      }
    }, arenas ? &arenas->pages() : nullptr);
  } catch (...) {
    if (collecting) PyGC_Enable();
    throw;
  }
  if (collecting) PyGC_Enable();
  if (!cut) return std::nullopt;
  if (static_cast<std::size_t>(filled) != count) throw std::logic_error("a listing's pieces fell short of it");
  // A handler that changes the trie makes the listing fail, as it does
  // wherever a listing looks for signals.
  check_signals();
  guard.check();
  return list;
}

}  // namespace

PathArray arrow_listing(Self<SharedTrie> self, const py::str& order, bool dirs_only, const UnderArgument& under,
                        const DepthArgument& max_depth) {
  return listing_as_arrow(*self, listing_options(*self, order, dirs_only, under, max_depth));
}
py::typing::List<std::string> list_paths(Self<SharedTrie> self, const py::str& order,
                                         bool dirs_only, const UnderArgument& under,
                                         const DepthArgument& max_depth) {
  const PathTrie& trie = *self;
  const ListingOptions options = listing_options(trie, order, dirs_only, under, max_depth);
  const ChangeGuard guard(trie, dirs_only);
  const unsigned threads = max_threads();
  if (threads > 1 && trie.size() >= kSplitListingFrom) {
    if (std::optional<py::object> list = list_in_turn(trie, options, threads, guard)) {
      return py::reinterpret_steal<py::typing::List<std::string>>(list->release().ptr());
    }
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
  // A large listing's str objects made on this thread alone: their arenas
  // faulted in a block at a time, not a page at a time (12% of a 10M-path
  // sorted list).
  std::optional<ArenaReserve> arenas;
  if (PyList_GET_SIZE(result.ptr()) >= static_cast<Py_ssize_t>(kSplitListingFrom) && ArenaReserve::available()) {
    arenas.emplace(kArenasReady, true);
  }
  StrFiller filler(result.ptr(), guard);
  for (ListedPath listed; listing.next(listed);) filler.add(listed.path, listed.ascii);
  return py::reinterpret_steal<py::typing::List<std::string>>(result.release());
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
  const std::vector<std::string_view> names = tovrin::child_names(trie, *node, sibling);
  auto result = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!result) throw py::error_already_set();
  guard.check();  // making the list may have run the collector
  Py_ssize_t filled = 0;
  for (const std::string_view key : names) {
    PyObject* name = to_str(key);
    if (name == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(result.ptr(), filled++, name);
  }
  return py::reinterpret_steal<py::typing::List<std::string>>(result.release());
}

std::size_t count_paths(Self<SharedTrie> self, const UnderArgument& under,
                        const DepthArgument& max_depth, bool dirs_only) {
  const PathTrie& trie = *self;
  return PathListing::count(trie, listing_options(trie, py::str("insertion"), dirs_only, under, max_depth));
}

}  // namespace tovrin::bindings
