// File: bindings.hpp
// The registration functions that the module body calls, one per class.
#pragma once

#include <pybind11/pybind11.h>

namespace tovrin::bindings {

void register_path_trie_iterator(pybind11::module_& m);
void register_path_trie(pybind11::module_& m);

}  // namespace tovrin::bindings
