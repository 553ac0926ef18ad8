// File: path_listing.hpp
// PathListing: a listing of a trie (all of it, or the part a query asks
// for), one path per node in depth-first pre-order, handed to a callback as
// it is built so that no intermediate copy of the whole listing is made.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_index.hpp"
#include "ordered_runs.hpp"
#include "path_trie.hpp"
#include "sibling_order.hpp"

namespace tovrin {

// The listing of a trie, one path per node below the root (one per folder
// with `dirs_only`), or of the part ListingOptions chooses: a node comes
// before its whole subtree, which follows it unbroken; siblings come in the
// chosen order. Each path is the keys from the root down, joined with '/'
// (no separator after the top-level "/"), with ".." kept as it is. The trie
// must not change while a listing lives.
class PathListing {
 public:
  // Takes the trie's child index, building it if needed. Throws
  // std::bad_alloc.
  PathListing(const PathTrie& trie, ListingOptions options);

  // How many paths for_each visits. For a part of the trie, counted by a
  // pass over it that makes no string.
  std::size_t size() const { return paths; }

  // Calls `visit(std::string_view path)` for each path in order; the view is
  // valid only during the call. Whatever `visit` throws ends the listing and
  // propagates; so does std::bad_alloc. Call it once.
  template <typename Visit>
  void for_each(Visit&& visit);

 private:
  // A run of siblings being visited (OrderedRuns).
  struct Frame {
    const ChildIndex::Entry* cursor;
    const ChildIndex::Entry* end;
    std::size_t path_length;
    std::size_t depth;  // of the entries of this run
  };

  std::size_t count() const;

  const PathTrie& trie;
  std::shared_ptr<const ChildIndex> index;
  ListingOptions options;
  std::size_t paths;
  OrderedRuns runs;
};

// The path of node `id`, spelled as a listing spells it.
std::string spell_node(const PathTrie& trie, NodeId id);

template <typename Visit>
void PathListing::for_each(Visit&& visit) {
  if (paths == 0) return;
  // An explicit stack instead of recursion: a path may have millions of
  // components, far more levels than the C stack can take.
  std::vector<Frame> stack;
  std::string path;
  if (options.under == kRootId) {
    const auto top_level = runs.ordered(index->top_level(), true, 0);
    stack.push_back({top_level.data(), top_level.data() + top_level.size(), 0, 0});
  } else {
    path = spell_node(trie, options.under);
    const auto children = index->children_of(options.under);
    if (!options.dirs_only || !children.empty() || trie.marked_folder(options.under)) {
      visit(std::string_view(path));
    }
    if (options.max_depth >= 1 && !children.empty()) {
      const auto run = runs.ordered(children, false, 0);
      stack.push_back({run.data(), run.data() + run.size(), path.size(), 1});
    }
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.cursor == top.end) {
      stack.pop_back();
      continue;
    }
    const ChildIndex::Entry& entry = *top.cursor++;
    const std::size_t depth = top.depth;
    // On input that was not sorted, keys and runs lie scattered: start
    // loading the next sibling's key and children while this node is
    // handled.
    if (top.cursor != top.end) {
      __builtin_prefetch(top.cursor->key);
      if (top.cursor->has_children()) __builtin_prefetch(index->children(*top.cursor).data());
    }
    path.resize(top.path_length);
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(entry.key_view());
    if (entry.has_children() && depth < options.max_depth) {
      const auto children = index->children(entry);
      __builtin_prefetch(children.data());
      const auto run = runs.ordered(children, false, stack.size());
      // `top` may move as the stack grows: it is not used after this.
      stack.push_back({run.data(), run.data() + run.size(), path.size(), depth + 1});
    } else if (options.dirs_only && !entry.is_folder()) {
      continue;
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
  for_each_unique_path(trie, options, [&](std::string_view path) { paths.emplace_back(path); });
  return paths;
}

}  // namespace tovrin
