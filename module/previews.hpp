// File: previews.hpp
// repr() of a PathTrie, a PathArray and a UsageTable: how many paths or
// rows, and the first few, as the containers of the standard library show
// what they hold.
#pragma once

#include <pybind11/pybind11.h>

#include "arrow_output.hpp"
#include "instance.hpp"
#include "shared_trie.hpp"
#include "usage_table.hpp"

namespace tovrin::bindings {

// "PathTrie(3 paths: '/', '/a', '/a/b')": the first paths in insertion
// order, read through iter_unique_paths() (so the trie is not held while
// Python code runs).
pybind11::str trie_preview(Self<SharedTrie, false> self);
// "PathArray(3 paths: '/', '/a', '/a/b')".
pybind11::str array_preview(Self<PathArray> array);
// "UsageTable(6 rows: ('/', 3, 4115), ('/a', 2, 14), ...)".
pybind11::str table_preview(Self<UsageTable> table);

}  // namespace tovrin::bindings
