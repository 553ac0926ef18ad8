// File: path_trie.hpp
// TrieNode and PathTrie: a set of slash-separated paths stored as a tree of
// components, in which every distinct path prefix is held exactly once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "directory_index.hpp"
#include "node_arena.hpp"
#include "trie_node.hpp"

namespace tovrin {

// A set of paths. Absolute paths hang below the root's child keyed "/",
// relative ones directly below the root. Components are split at the byte
// '/'; empty components and "." are dropped; ".." is an ordinary component.
// Bytes are compared as they are: nothing is folded, decoded or resolved.
//
// Between two calls of `clear` the tree only grows, and a node keeps its
// address from its creation until `clear` or destruction releases it.
class PathTrie {
 public:
  PathTrie();
  PathTrie(const PathTrie&) = delete;
  PathTrie& operator=(const PathTrie&) = delete;
  ~PathTrie();

  // Adds `path` and all its prefixes. The trie keeps its own copy of every
  // key. Throws std::bad_alloc when memory runs out; what was added before
  // that stays, as if a shorter path had been inserted.
  void insert(std::string_view path);

  // Empties the trie, releasing every node at once (no per-node work, so the
  // depth of the tree does not matter). If the new empty tree cannot be
  // allocated, throws std::bad_alloc and leaves the trie as it was.
  void clear();

  // The listing itself is for_each_unique_path (path_listing.hpp).
  const TrieNode& root_node() const { return root; }

  // The number of nodes below the root: of paths in the listing.
  std::size_t size() const { return node_count; }

  // Counts the changes that may invalidate a walk: every node added and
  // every `clear`. An insertion that adds nothing leaves it alone.
  std::uint64_t changes() const { return change_count; }

 private:

  // The children of the node whose canonical path is `parent`, made (with
  // the nodes on the way) if missing.
  ChildMap& find_or_create_parent(std::string_view parent, bool absolute);
  // The map of `node`'s children, made empty if missing.
  ChildMap& children_of(TrieNode& node);
  // The child under `key`, made (as an empty node) if missing.
  ChildMap::value_type& get_or_create_child(ChildMap& children, std::string_view key);
  TrieNode& get_or_create_child(TrieNode& node, std::string_view key);

  std::unique_ptr<NodeArena> arena;
  // Stands for the empty path; its subtree lives in `arena`.
  TrieNode root;
  std::uint64_t change_count = 0;
  std::size_t node_count = 0;
  // Folders by the canonical spelling of their path ("/usr/lib", "a/b"). A
  // path whose folder is found here costs one probe for the folder and one
  // lookup for its last component, however deep it is; only paths that
  // reach a new folder walk the tree. It speeds up lookups and changes no
  // order. Its keys live in `arena`.
  DirectoryIndex directories;
  // The parent of the previous insertion: sorted input repeats it.
  std::string_view last_parent;
  ChildMap* last_parent_children = nullptr;
  std::string scratch;  // the canonical parent of a path that is not canonical
};

}  // namespace tovrin
