// File: child_index.hpp
// ChildIndex: the children of every node of a PathTrie, each folder's as one
// contiguous run, gathered in sequential passes over the nodes. Listings and
// walks build one when they start; the trie itself keeps none.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "path_trie.hpp"

namespace tovrin {

class ChildIndex {
 public:
  // A node as a listing needs it: its key, and where its own children lie.
  // Holding both, a walk moves from a node to its children without reading
  // the node or a table of runs, each of which would be a cache miss on
  // input that was not sorted.
  struct Entry {
    const char* key;  // as decode_key reads it
    NodeId begin;     // both kMarkedLeaf for a node marked as a folder
    NodeId end;       // that has no children

    std::string_view key_view() const { return decode_key(key); }
    bool has_children() const { return begin != end; }
    // Whether a listing of folders lists it: it has children, or it was
    // named as a folder (PathTrie::marked_folder).
    bool is_folder() const { return begin != end || begin == kMarkedLeaf; }
  };
  // No run of children starts here: a trie has fewer nodes.
  static constexpr NodeId kMarkedLeaf = UINT32_MAX;

  // The runs come in insertion order (by increasing node number); callers
  // reorder a run in place before they visit it. Throws std::bad_alloc.
  explicit ChildIndex(const PathTrie& trie);

  std::span<Entry> top_level() { return {entries.get(), top_level_end}; }
  // Nodes below the root that are folders (Entry::is_folder).
  std::size_t folder_count() const { return folders; }
  std::span<Entry> children(const Entry& parent) {
    return {entries.get() + parent.begin, entries.get() + parent.end};
  }

 private:
  std::unique_ptr<Entry[]> entries;
  std::size_t top_level_end = 0;
  std::size_t folders = 0;
};

}  // namespace tovrin
