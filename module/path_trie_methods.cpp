// PathTrie's container protocol: `in`, ==, sys.getsizeof, and what
// __init__() and clear() do to a trie that exists.

#include "path_trie_methods.hpp"

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

#include "python_reentry.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

bool contains_path(Self<SharedTrie> self, py::handle path) {
  const std::optional<std::string_view> bytes = lookup_path(path, [&] {
    return std::string("'in <PathTrie>' requires str, bytes or bytearray as left operand, not ") +
           Py_TYPE(path.ptr())->tp_name;
  });
  // A str with no UTF-8 form leaves `bytes` empty and answers False without a lookup; a wrong type
  // has already raised by now.
  return bytes && self->find_prefix(*bytes).has_value();
}

py::object equals(Self<SharedTrie, false> self, py::handle other) {
  if (SharedTrie* theirs = constructed_instance<SharedTrie>(other.ptr())) {
    // The hold lasts for the whole comparison, but signal handlers can run inside it, so
    // SignalCheckOver compares both change counters after each check and throws TrieChangedError
    // if either moved.
    const GatesHold held(*self, theirs);
    return py::bool_(self->same_contents(*theirs, SignalCheckOver(*self, *theirs)));
  }
  return py::reinterpret_borrow<py::object>(Py_NotImplemented);
}

std::size_t size_of(Self<SharedTrie> self) {
  // The basic size comes from the instance's own type, so a subclass that adds slots is counted
  // with them.
  return static_cast<std::size_t>(Py_TYPE(self.object)->tp_basicsize) + sizeof(SharedTrie) +
         self->memory_bytes();
}

void reinitialise(PathTrie& trie) { trie.clear(); }

void clear(Self<SharedTrie> self) { self->clear(); }

std::size_t path_total(Self<SharedTrie> self) { return self->size(); }

}  // namespace tovrin::bindings
