// File: fast_calls.hpp
// What the module body does once the classes are registered: replaces the
// methods and slots called once per path by plain CPython functions
// (fast_method.hpp says how), which call into the same bodies.
#pragma once

#include <pybind11/pybind11.h>

namespace tovrin::bindings {

// Points the iterator slots of PathTrieIterator at plain CPython functions.
void attach_fast_next(pybind11::handle walk_class);
// Replaces PathTrie.insert by its fast form, __init__ and __setstate__ by
// forms that also take a trie that exists already, and points the slots
// behind len() and `in` at plain CPython functions.
void attach_fast_methods(pybind11::handle trie_class);

}  // namespace tovrin::bindings
