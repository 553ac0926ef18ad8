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

#include "ascii.hpp"
#include "child_index.hpp"
#include "listing_cursor.hpp"
#include "path_trie.hpp"
#include "listing_options.hpp"
#include "sibling_order.hpp"

namespace tovrin {

// One path of a listing, as PathListing::for_each hands it over.
struct ListedPath {
  std::string_view path;  // valid only during the call
  std::string_view last;  // its last component (for the first path, all of it)
  bool ascii;             // whether `path` is all ASCII (is_ascii)
  // Its entry in the child index; nullptr for the node `under` names.
  const ChildIndex::Entry* entry;
};

// The listing of a trie, one path per node below the root (one per folder
// with `dirs_only`), or of the part ListingOptions chooses, in the order
// ListingCursor visits them: a node comes before its whole subtree, which
// follows it unbroken; siblings come in the chosen order. Each path is the
// keys from the root down, joined with '/' (no separator after the
// top-level "/"), with ".." kept as it is. The trie must not change while a
// listing lives.
class PathListing {
 public:
  // Takes the trie's child index, building it if needed. Throws
  // std::bad_alloc.
  PathListing(const PathTrie& trie, ListingOptions options);
  // The same, without counting its paths first: size() is then unknown.
  struct Uncounted {};
  PathListing(const PathTrie& trie, ListingOptions options, Uncounted);
  // An uncounted listing whose entries lie in the index's own array, their
  // positions there naming the nodes (ListingCursor::Use::number).
  struct Numbered {};
  PathListing(const PathTrie& trie, ListingOptions options, Numbered);

  const ChildIndex& child_index() const { return *index; }

  // How many paths for_each visits. For a part of the trie, counted by a
  // pass over it that makes no string; kUnknown for an uncounted listing.
  static constexpr std::size_t kUnknown = SIZE_MAX;
  std::size_t size() const { return paths; }

  // Calls `visit(const ListedPath&)` for each path in order. Whatever
  // `visit` throws ends the listing and propagates; so does std::bad_alloc.
  // Call it once.
  template <typename Visit>
  void for_each(Visit&& visit);

 private:
  // What the paths below a node being visited begin with.
  struct Level {
    std::size_t length;  // of the node's path
    bool ascii;
  };

  std::size_t count() const;

  const PathTrie& trie;
  std::shared_ptr<const ChildIndex> index;
  ListingOptions options;
  std::size_t paths;
  ListingCursor::Use use = ListingCursor::Use::list;
};

// The path of node `id`, spelled as a listing spells it.
std::string spell_node(const PathTrie& trie, NodeId id);

template <typename Visit>
void PathListing::for_each(Visit&& visit) {
  if (paths == 0) return;
  ListingCursor cursor(trie, index, options, use);
  std::string path;
  // levels[d]: the prefix of the paths at depth d. A vector, not the C
  // stack: a path may have millions of components.
  std::vector<Level> levels(1, Level{0, true});
  ListingCursor::Step step;
  while (cursor.next(step)) {
    if (step.entry == nullptr) {
      // The start node of `under`, spelled from the trie.
      path = spell_node(trie, options.under);
      const bool ascii = is_ascii(path);
      visit(ListedPath{path, path, ascii, nullptr});
      levels.assign(2, Level{path.size(), ascii});
      continue;
    }
    const Level& level = levels[step.depth];
    const std::string_view key = step.entry->key_view();
    const bool ascii = level.ascii && is_ascii(key);
    path.resize(level.length);
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(key);
    if (step.descends) {
      const Level below{path.size(), ascii};
      levels.resize(step.depth + 1);  // the levels below were earlier nodes'
      levels.push_back(below);
    }
    visit(ListedPath{path, key, ascii, step.entry});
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
  for_each_unique_path(trie, options, [&](const ListedPath& listed) { paths.emplace_back(listed.path); });
  return paths;
}

}  // namespace tovrin
