// File: arrow_input.hpp
// update() of an Arrow column: any object with __arrow_c_stream__ or
// __arrow_c_array__ whose values are strings or binary (plain, large or
// views, or a dictionary of them), read straight from its buffers, with no
// Python object per value.
#pragma once

#include <pybind11/pybind11.h>

#include "../core/path_trie.hpp"

namespace tovrin::bindings {

// Inserts every value of the column `source` exports, as insert() would
// insert its bytes; false (with nothing done) if `source` exports none, or
// fails to export itself but can be iterated, so the caller iterates it. A
// null is a ValueError naming its position, any other Arrow type a
// TypeError; the values before either stay inserted.
bool insert_arrow_column(PathTrie& trie, pybind11::handle source);

}  // namespace tovrin::bindings
