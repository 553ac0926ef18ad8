// File: bindings.hpp
// The registration functions that the module body calls, one per class, and
// what the registrations share.
#pragma once

#include <pybind11/pybind11.h>

#include "instance.hpp"
#include "trie_walk.hpp"

namespace tovrin::bindings {

void register_path_trie_iterator(pybind11::module_& m);
void register_path_trie(pybind11::module_& m);

// The walk's next path as a new str; nullptr with no error set at its end,
// or with an error set. Throws what the core walk throws.
PyObject* next_path(TrieWalk& walk);
// Points the iterator slots of the walk's class at plain CPython functions.
void attach_fast_next(pybind11::class_<TrieWalk>& cls);
// Replaces PathTrie.insert by its fast form, __init__ and __setstate__ by
// forms that also take a trie that exists already, and points the slots
// behind len() and `in` at plain CPython functions.
void attach_fast_methods(pybind11::class_<PathTrie>& cls);

}  // namespace tovrin::bindings
