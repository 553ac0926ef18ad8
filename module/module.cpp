// The `_pathtrie` extension module: its docstring, its five classes
// (PathTrie, PathTrieIterator, PathArray, UsageTable, UsageTableIterator)
// and its thread settings.
// The iterator and the Arrow array go first so that PathTrie's methods can
// name them in their rendered signatures; the fast forms of the hot methods replace pybind11's
// once both are defined.

#include <pybind11/pybind11.h>

#include "fast_calls.hpp"
#include "registration.hpp"

PYBIND11_MODULE(_pathtrie, m) {
  namespace bindings = tovrin::bindings;
  m.doc() = "High-performance unique path generator using a trie.";
  bindings::register_path_array(m);
  bindings::register_path_trie_iterator(m);
  bindings::register_usage_table(m);
  bindings::register_path_trie(m);
  bindings::register_threads(m);
  bindings::register_listing_helpers(m);
  bindings::attach_fast_next(m.attr("PathTrieIterator"));
  bindings::attach_fast_methods(m.attr("PathTrie"));
}
