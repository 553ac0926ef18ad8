// File: path_listing.hpp
// for_each_unique_path: the listing of a trie, one path per node below the
// root, in depth-first pre-order, handed to a callback as it is built so
// that no intermediate copy of the whole listing is made.
#pragma once

#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "child_index.hpp"
#include "path_trie.hpp"
#include "sibling_order.hpp"

namespace tovrin {

// The listing of a trie, one path per node below the root (one per folder
// with `dirs_only`): a node comes before its whole subtree, which follows it
// unbroken; siblings come in the chosen order. Each path is the keys from
// the root down, joined with '/' (no separator after the top-level "/"),
// with ".." kept as it is. The trie must not change while a listing lives.
class PathListing {
 public:
  // Gathers the children of every node. Throws std::bad_alloc.
  PathListing(const PathTrie& trie, ListingOptions options)
      : index(trie), options(options), paths(options.dirs_only ? index.folder_count() : trie.size()) {}

  // How many paths for_each visits.
  std::size_t size() const { return paths; }

  // Calls `visit(std::string_view path)` for each path in order; the view is
  // valid only during the call. Whatever `visit` throws ends the listing and
  // propagates; so does std::bad_alloc. Call it once.
  template <typename Visit>
  void for_each(Visit&& visit);

 private:
  ChildIndex index;
  ListingOptions options;
  std::size_t paths;
};

template <typename Visit>
void PathListing::for_each(Visit&& visit) {
  if (paths == 0) return;
  SiblingSorter sorter;
  // An explicit stack instead of recursion: a path may have millions of
  // components, far more levels than the C stack can take.
  struct Frame {
    const ChildIndex::Entry* cursor;
    const ChildIndex::Entry* end;
    std::size_t path_length;
  };
  std::vector<Frame> stack;
  std::string path;
  const auto top_level = index.top_level();
  sorter.order(top_level, true, options.order);
  stack.push_back({top_level.data(), top_level.data() + top_level.size(), 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.cursor == top.end) {
      stack.pop_back();
      continue;
    }
    const ChildIndex::Entry& entry = *top.cursor++;
    // On input that was not sorted, keys and runs lie scattered: start
    // loading the next sibling's key and this node's children while this
    // node is handled.
    if (top.cursor != top.end) __builtin_prefetch(top.cursor->key);
    path.resize(top.path_length);
    if (!path.empty() && path.back() != '/') path.push_back('/');
    if (entry.has_children()) {
      const auto children = index.children(entry);
      __builtin_prefetch(children.data());
      path.append(entry.key_view());
      sorter.order(children, false, options.order);
      stack.push_back({children.data(), children.data() + children.size(), path.size()});
    } else {
      path.append(entry.key_view());
      if (options.dirs_only && !entry.is_folder()) continue;
    }
    visit(std::string_view(path));
  }
}

// The listing handed to `visit` path by path, with no copy of the whole.
template <typename Visit>
void for_each_unique_path(const PathTrie& trie, ListingOptions options, Visit&& visit) {
  PathListing(trie, options).for_each(std::forward<Visit>(visit));
}

// The whole listing as owned strings, for callers that want it at once.
inline std::vector<std::string> get_all_unique_paths(const PathTrie& trie,
                                                     ListingOptions options = {}) {
  std::vector<std::string> paths;
  paths.reserve(trie.size());
  for_each_unique_path(trie, options, [&](std::string_view path) { paths.emplace_back(path); });
  return paths;
}

}  // namespace tovrin
