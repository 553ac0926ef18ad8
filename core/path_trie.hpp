// File: path_trie.hpp
// TrieNode and PathTrie: a set of slash-separated paths stored as a tree of
// components, in which every distinct path prefix is held exactly once.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

#include "node_arena.hpp"

namespace tovrin {

struct TrieNode;

// The standard string hash, under a name of its own (see below).
struct KeyHash : std::hash<std::string_view> {};

}  // namespace tovrin

#if defined(__GLIBCXX__) && _GLIBCXX_RELEASE >= 12
// libstdc++ looks keys up in maps of up to 20 entries by walking all their
// entries rather than hashing. Entries made in random order lie scattered in
// memory, so that walk misses the cache at every step; hashing finds the one
// entry directly. The hash values, and so the order of entries, stay the same.
template <>
struct std::__detail::_Hashtable_hash_traits<tovrin::KeyHash> {
  static constexpr std::size_t __small_size_threshold() noexcept { return 0; }
};
#endif

namespace tovrin {

// Children are keyed by component; the key's bytes live in the trie's arena.
// The standard string hash and the map's default growth decide the order in
// which siblings are visited: neither sorted nor insertion order, but the
// same for the same sequence of insertions.
using ChildMap = std::pmr::unordered_map<std::string_view, TrieNode, KeyHash>;

// One path prefix. The node's own key is stored in its parent's map.
struct TrieNode {
  // Null until the node gets its first child: most nodes of a file listing
  // are leaves, and a leaf then costs one pointer.
  ChildMap* children = nullptr;
};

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
  // Every node that is known to have children, by the canonical spelling
  // of its path ("/usr/lib", "a/b"). A path whose parent is found here costs
  // one lookup for the parent and one for its last component, however deep
  // it is; only paths that reach a new directory walk the tree. Only sped up
  // lookups depend on it: it changes no order.
  using DirectoryIndex = std::pmr::unordered_map<std::string_view, ChildMap*, KeyHash>;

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
  DirectoryIndex* directories = nullptr;  // in `arena`, made on first use
  // The parent of the previous insertion: sorted input repeats it.
  std::string_view last_parent;
  ChildMap* last_parent_children = nullptr;
  std::string scratch;  // the canonical parent of a path that is not canonical
};

}  // namespace tovrin
