// File: listing_options.hpp
// ListingOptions: what a listing or a walk yields (which part of the trie,
// to what depth, whether only folders) and in which order of siblings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sibling_order.hpp"
#include "trie_node.hpp"

namespace tovrin {

// What a listing or a walk yields: which part of the trie, to what depth,
// whether only folders, and the order of siblings.
struct ListingOptions {
  SiblingOrder order = SiblingOrder::hash;
  // Leave out the nodes with nothing below them, unless they were named as
  // folders: what is left are folders.
  bool dirs_only = false;
  // Only this node and what lies below it; the root means the whole trie,
  // kNoNode a path the trie does not hold, and so nothing.
  NodeId under = kRootId;
  // Only the nodes at most this many levels below the start: `under` is at
  // depth 0, its children at 1; for the whole trie, each top-level node
  // ("/" and each first component of a relative path) is at depth 0.
  std::size_t max_depth = SIZE_MAX;

  bool whole() const { return under == kRootId && max_depth == SIZE_MAX; }
};

}  // namespace tovrin
