// File: path_trie_iterator.hpp
// PathTrieIterator: a lazy depth-first walk over a PathTrie, one path per
// step, in the same pre-order as the listing, with ".." resolved lexically.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "child_index.hpp"
#include "listing_cursor.hpp"
#include "path_trie.hpp"
#include "resolved_paths.hpp"
#include "listing_options.hpp"
#include "sibling_order.hpp"

namespace tovrin {

// Raised by a walk whose trie was cleared, or had a node added, after the
// walk began; by a walk of folders also when a mark made a leaf a folder.
class TrieChangedError : public std::runtime_error {
 public:
  TrieChangedError() : std::runtime_error("PathTrie changed during iteration") {}
};

// The walk reads the trie's nodes and keys without owning them; the trie
// must outlive it. Any change of the trie (a `clear`, or an insertion that
// adds a node; for a walk of folders, also a mark that makes a leaf a
// folder) is detected before the next step touches a node: that step, and
// every one after it, throws TrieChangedError. A walk that has already
// ended keeps ending.
//
// Memory: the trie's kept child index (made at the first step if the trie
// has none), then per level of the node being visited the cursor's frame
// and, unless the index keeps the chosen order, a copy of that level's run
// of siblings in that order; and one buffer as long as its path.
class PathTrieIterator {
 public:
  explicit PathTrieIterator(const PathTrie& trie, ListingOptions options = {});
  // The new iterator takes over the walk; the source ends at its next step.
  PathTrieIterator(PathTrieIterator&& other) noexcept;
  PathTrieIterator& operator=(PathTrieIterator&&) = delete;
  PathTrieIterator(const PathTrieIterator&) = delete;

  // The path of the next node, valid until the following call; nothing once
  // the walk has ended. Throws TrieChangedError as described above, and
  // std::bad_alloc: if that happens while building a path, the node it
  // belongs to and its subtree are skipped and the walk stays usable.
  //
  // Paths are spelled as the listing spells them, except that ".." is
  // resolved against the path of its parent, lexically: "/a/b/.." gives
  // "/a", "/.." gives "/", "a/.." gives ".", "../x" gives "../x".
  std::optional<std::string_view> next();

 private:
  // Where the resolved paths of the nodes at one depth begin: the cell of
  // their parent, and the mark that releases the cells made below it.
  struct Level {
    ResolvedPaths::Cell parent;
    std::size_t cells_mark;
  };

  // Takes the index and places the cursor; a failure leaves the walk
  // unstarted, to start afresh at the next step.
  void start();

  const PathTrie* trie;
  ListingOptions options;
  std::uint64_t expected_changes;
  bool started = false;
  bool finished = false;
  std::optional<ListingCursor> cursor;  // placed at the first step
  std::vector<Level> levels;            // by depth
  ResolvedPaths paths;
  ResolvedPaths::Cell start_cell = ResolvedPaths::kRoot;
};

}  // namespace tovrin
