// File: registration.hpp
// The registration of the module's classes (PathArray, PathTrieIterator,
// PathTrie, UsageTable and its iterator), its thread settings and the URL
// decoding of inventory keys, one function each: what the module body
// calls first. Each is a list of definitions; the bodies live in the files
// the registration includes.
#pragma once

#include <pybind11/pybind11.h>

namespace tovrin::bindings {

void register_path_array(pybind11::module_& m);
void register_path_trie_iterator(pybind11::module_& m);
void register_path_trie(pybind11::module_& m);
void register_threads(pybind11::module_& m);
void register_usage_table(pybind11::module_& m);
void register_listing_helpers(pybind11::module_& m);

}  // namespace tovrin::bindings
