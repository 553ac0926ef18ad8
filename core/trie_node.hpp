// File: trie_node.hpp
// TrieNode and NodeId: one node of a PathTrie, and the 32-bit number that
// names it. Nodes know their parent, not their children: children are
// gathered when a listing or a walk needs them (child_index.hpp).
#pragma once

#include <cstdint>
#include <string_view>

namespace tovrin {

using NodeId = std::uint32_t;

// The root, which stands for the empty path.
inline constexpr NodeId kRootId = 0;
// The parent of the root.
inline constexpr NodeId kNoNode = UINT32_MAX;

// One path prefix: the last component of its path and the prefix it extends.
// Nodes are numbered in the order they were made, so the children of a
// folder, taken by increasing number, come in the order of their first
// insertion.
struct TrieNode {
  const char* key;  // the component's bytes, in the trie's key arena
  std::uint32_t key_length;
  NodeId parent;

  std::string_view key_view() const { return {key, key_length}; }
};

}  // namespace tovrin
