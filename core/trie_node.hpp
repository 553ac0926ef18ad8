// File: trie_node.hpp
// TrieNode and ChildMap: one node of a PathTrie and the map of its children.
#pragma once

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <string_view>
#include <unordered_map>

namespace tovrin {

struct TrieNode;

// The standard string hash, under a name of its own (see below).
struct KeyHash : std::hash<std::string_view> {};

}  // namespace tovrin

#if defined(__GLIBCXX__)
// libstdc++ treats string hashes as slow: it stores each entry's hash beside
// it, and it looks keys up in maps of up to 20 entries by walking all their
// entries instead of hashing. Entries made in random order lie scattered in
// memory, so that walk misses the cache at every step, and the stored hashes
// cost 8 bytes per node. Measured on file lists, hashing each lookup and
// storing nothing is faster and smaller. The hash values, and so the order of
// entries, stay the same.
template <>
struct std::__is_fast_hash<tovrin::KeyHash> : std::true_type {};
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

}  // namespace tovrin
