// File: path_listing.hpp
// PathListing: a listing of a trie (all of it, or the part a query asks
// for), one path per node in depth-first pre-order, spelled one path at a
// time as its caller asks for the next, so that no intermediate copy of the
// whole listing is made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ascii.hpp"
#include "child_index.hpp"
#include "listing_cursor.hpp"
#include "listing_options.hpp"
#include "path_trie.hpp"
#include "sibling_order.hpp"

namespace tovrin {

// One path of a listing, as PathListing::next gives it.
struct ListedPath {
  std::string_view path;  // valid until the next call to next()
  std::string_view last;  // its last component (for the first path, all of it)
  bool ascii;             // whether `path` is all ASCII (is_ascii)
  // Where its node's entry lies in the child index, which names the node
  // (ChildIndex::node_numbers); ListingCursor::kStart for the node
  // ListingOptions::under names.
  std::size_t position;
};

// The path of node `id`, spelled as a listing spells it.
std::string spell_node(const PathTrie& trie, NodeId id);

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

  // How many paths the listing `options` choose holds. For a part of the
  // trie, counted by a pass over it that makes no string; for all of it,
  // known at once (with no child index built, unless only folders count).
  // Throws std::bad_alloc.
  static std::size_t count(const PathTrie& trie, const ListingOptions& options);

  const ChildIndex& child_index() const { return *index; }

  // How many paths next() gives; kUnknown for an uncounted listing.
  static constexpr std::size_t kUnknown = SIZE_MAX;
  std::size_t size() const { return paths; }

  // The next path, in `listed`; false once every path is given. Throws
  // std::bad_alloc; the listing then ends. Written here, as every
  // listing's loop calls it once a path and must inline it.
  bool next(ListedPath& listed) {
    if (!cursor && !start()) [[unlikely]] return false;
    ListingCursor::Step step;
    if (!cursor->next(step)) return false;
    if (step.entry == nullptr) {
      // The start node of `under`, spelled from the trie.
      path = spell_node(trie, options.under);
      const bool ascii = is_ascii(path);
      levels.assign(2, Level{path.size(), ascii});
      listed = {path, path, ascii, step.position};
      return true;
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
    listed = {path, key, ascii, step.position};
    return true;
  }

 private:
  // Makes the cursor, unless there is no path to list.
  bool start();

  // What the paths below a node being visited begin with.
  struct Level {
    std::size_t length;  // of the node's path
    bool ascii;
  };

  const PathTrie& trie;
  std::shared_ptr<const ChildIndex> index;
  ListingOptions options;
  std::size_t paths;
  // Made at the first path, with the levels: a listing cut into pieces
  // makes many on one thread, which other threads then read, each on the
  // heap of its own thread.
  std::optional<ListingCursor> cursor;
  std::string path;
  // levels[d]: the prefix of the paths at depth d. A vector, not the C
  // stack: a path may have millions of components.
  std::vector<Level> levels;
};

// The names of the children of `node`, in `order`: views of keys the trie
// holds, valid until it changes. Throws std::bad_alloc.
std::vector<std::string_view> child_names(const PathTrie& trie, NodeId node, SiblingOrder order);

// The whole listing as owned strings, for callers that want it at once.
std::vector<std::string> get_all_unique_paths(const PathTrie& trie, ListingOptions options = {});

}  // namespace tovrin
