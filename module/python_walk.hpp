// File: python_walk.hpp
// PythonWalk: what an instance of the Python class PathTrieIterator holds:
// the core's walk (tovrin::PathTrieIterator) and a reference to the Python
// trie it walks, which keeps the trie's nodes alive.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

#include "../core/path_trie_iterator.hpp"

namespace tovrin::bindings {

struct PythonWalk {
  PythonWalk(const PathTrie& trie, ListingOptions options, pybind11::object owner)
      : walk(std::in_place, trie, options), owner(std::move(owner)) {}

  // Empty once the collector has cleared the walk to break a cycle: the trie
  // may be gone, so the walk ends.
  std::optional<PathTrieIterator> walk;
  // Reported to the cycle collector, so a cycle through a walk is freed.
  pybind11::object owner;
};

}  // namespace tovrin::bindings
