// File: path_trie_iterator_methods.hpp
// The bodies of PathTrieIterator's Python methods and of the slots that let
// the collector see and break a cycle through a walk. Walks are made by
// PathTrie's methods (walk_of_trie).
#pragma once

#include <pybind11/pybind11.h>

#include "../core/path_trie.hpp"
#include "../core/sibling_order.hpp"
#include "instance.hpp"
#include "shared_trie.hpp"
#include "python_walk.hpp"

namespace tovrin::bindings {

// A new walk over the trie in `self`, which it keeps alive.
PythonWalk walk_of_trie(Self<SharedTrie> self, ListingOptions options);

// The walk's next path as a new str; nullptr with no error set at its end,
// or with an error set. Throws what the core walk throws.
PyObject* next_path(PythonWalk& walk);
// __next__: the next path, or StopIteration.
pybind11::str next_or_stop(Self<PythonWalk> self);

// Makes the class take part in garbage collection: its instances report
// their trie, and clearing one ends its walk.
void take_part_in_collection(PyHeapTypeObject* heap_type);

}  // namespace tovrin::bindings
