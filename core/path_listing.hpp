// File: path_listing.hpp
// for_each_unique_path: the listing of a trie, one path per node below the
// root, in depth-first pre-order, handed to a callback as it is built so
// that no intermediate copy of the whole listing is made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "path_trie.hpp"

namespace tovrin {

// Calls `visit(std::string_view path)` once for every node below the root: a
// node comes before its whole subtree, which follows it unbroken; siblings
// come in their map's order. Each path is the keys from the root down, joined
// with '/' (no separator after the top-level "/"), with ".." kept as it is.
// The view is valid only during the call. The trie must not change while
// this runs. Whatever `visit` throws ends the walk and propagates.
template <typename Visit>
void for_each_unique_path(const PathTrie& trie, Visit&& visit) {
  // An explicit stack instead of recursion: a path may have millions of
  // components, far more levels than the C stack can take.
  struct Frame {
    ChildMap::const_iterator cursor;
    ChildMap::const_iterator end;
    std::size_t path_length;
  };
  const TrieNode& root = trie.root_node();
  if (root.children == nullptr) return;
  std::vector<Frame> stack;
  std::string path;
  stack.push_back({root.children->begin(), root.children->end(), 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.cursor == top.end) {
      stack.pop_back();
      continue;
    }
    const auto& [key, child] = *top.cursor++;
    // Nodes lie scattered in memory: start loading the next sibling, and the
    // first child, while `visit` handles this one.
    if (top.cursor != top.end) __builtin_prefetch(&*top.cursor);
    path.resize(top.path_length);
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(key);
    if (child.children != nullptr && !child.children->empty()) {
      __builtin_prefetch(&*child.children->begin());
      stack.push_back({child.children->begin(), child.children->end(), path.size()});
    }
    visit(std::string_view(path));
  }
}

// The whole listing as owned strings, for callers that want it at once.
inline std::vector<std::string> get_all_unique_paths(const PathTrie& trie) {
  std::vector<std::string> paths;
  paths.reserve(trie.size());
  for_each_unique_path(trie, [&](std::string_view path) { paths.emplace_back(path); });
  return paths;
}

}  // namespace tovrin
