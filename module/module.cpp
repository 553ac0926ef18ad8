// The `_pathtrie` extension module: its docstring and its two classes. The
// iterator class goes first so that PathTrie.__iter__ can name it in its
// rendered signature.

#include <pybind11/pybind11.h>

#include "bindings.hpp"

PYBIND11_MODULE(_pathtrie, m) {
  m.doc() = "High-performance unique path generator using a trie.";
  tovrin::bindings::register_path_trie_iterator(m);
  tovrin::bindings::register_path_trie(m);
}
