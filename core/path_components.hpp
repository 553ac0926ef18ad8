// File: path_components.hpp
// How a path is read: the one rule that insertion, lookup, the node limit's
// count, the state loader and the fuzzer's model all follow. (The Dask
// integration, which must stay pure Python, mirrors it in
// src/pathtrie/dask.py, and a test compares the two.)
//
//  - Components are split at the byte '/' and nowhere else.
//  - Empty components and "." are dropped; ".." is an ordinary component.
//  - A path that starts with '/' hangs below the root's child "/": "/" is a
//    key only there, directly below the root.
//  - Bytes are kept as they are: nothing is folded, decoded or resolved.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace tovrin {

// The key of the absolute branch, the root's child that absolute paths
// hang below.
inline constexpr std::string_view kAbsoluteKey = "/";

// Whether a piece of a path between two '/' is kept as a component.
inline bool is_kept(std::string_view component) {
  return !component.empty() && component != ".";
}

// Whether `key` can be stored as a node's key: a kept component, or "/"
// directly below the root.
inline bool is_component(std::string_view key, bool below_root) {
  if (key == kAbsoluteKey) return below_root;
  return is_kept(key) && std::memchr(key.data(), '/', key.size()) == nullptr;
}

// Where the component that starts at `start` ends: at the next '/', or at
// the end of the path.
inline std::size_t component_end(std::string_view path, std::size_t start) {
  const void* slash = std::memchr(path.data() + start, '/', path.size() - start);
  return slash == nullptr ? path.size()
                          : static_cast<std::size_t>(static_cast<const char*>(slash) - path.data());
}

// Whether `path` names no stored prefix: a relative path with no kept
// component ("", ".", "./."). Such a path inserts nothing, so there is no
// node to take a size given with it.
inline bool names_no_prefix(std::string_view path) {
  // A path that starts with '/' has the absolute branch; one that starts
  // with any byte but '.' has a first component that is kept. That answers
  // nearly every path without looking further.
  if (!path.empty() && path.front() != '.') return false;
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t end = component_end(path, start);
    if (is_kept(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// Calls `visit(component, end)` with each kept component of `path` from byte
// `start` on (`end` is where the component stops in `path`), until `visit`
// returns false. The absolute branch is the caller's to add: it is not a
// component of the path's text.
template <typename Visit>
void for_each_component(std::string_view path, std::size_t start, Visit&& visit) {
  while (start < path.size()) {
    const std::size_t end = component_end(path, start);
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (is_kept(component) && !visit(component, end)) return;
  }
}

}  // namespace tovrin
