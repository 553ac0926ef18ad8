// File: trie_node.hpp
// TrieNode and NodeId: one node of a PathTrie, and the 32-bit number that
// names it. Nodes know their parent, not their children: children are
// gathered when a listing or a walk needs them (child_index.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "varint.hpp"

namespace tovrin {

using NodeId = std::uint32_t;

// The root, which stands for the empty path.
inline constexpr NodeId kRootId = 0;
// The parent of the root.
inline constexpr NodeId kNoNode = UINT32_MAX;

// A key as the trie's key arena stores it: its length (varint.hpp), then
// its bytes.
inline std::string_view decode_key(const char* record) {
  std::size_t length;
  const char* bytes = decode_varint(record, length);
  return {bytes, length};
}

// One path prefix: the last component of its path and the prefix it extends.
// Nodes are numbered in the order they were made, so the children of a
// folder, taken by increasing number, come in the order of their first
// insertion.
struct TrieNode {
  const char* key;  // the component, stored as decode_key reads it
  NodeId parent;
  std::uint32_t hash;  // of the parent and the key, for the child table

  std::string_view key_view() const { return decode_key(key); }
};

}  // namespace tovrin
