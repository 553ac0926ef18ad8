// File: sibling_order.hpp
// What a listing or a walk yields, and in which order: SiblingOrder and
// ListingOptions, and SiblingSorter, which puts the children of one folder
// in the chosen order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "path_components.hpp"
#include "trie_node.hpp"

namespace tovrin {

enum class SiblingOrder {
  // The order of a std::unordered_map<std::string, ...> of libstdc++ with
  // the default hash, into which the children were inserted in the order
  // they were first inserted into the trie (see sibling_order.cpp).
  hash,
  // By the bytes of their components; at the top, "/" comes first.
  sorted,
  // In the order they were first inserted.
  insertion,
};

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

// Puts the children of one folder in order. Holds scratch memory that is
// reused from folder to folder.
class SiblingSorter {
 public:
  // `children`: the children of one folder, in insertion order, as entries
  // with a key_view(); `top_level` says whether the folder is the root.
  // Throws std::bad_alloc and leaves them as they were.
  template <typename Entry>
  void order(std::span<Entry> children, bool top_level, SiblingOrder order);

  // The bucket counts a libstdc++ map passes through as it grows: exposed
  // for the test that checks them against the library's own policy.
  static std::span<const std::uint64_t> bucket_counts();

 private:
  // From `hashes` (one per child, in insertion order), the children's
  // positions in hash order, in `sequence`.
  void order_by_hash(std::size_t count);
  // Asks for every child's key at once, before they are read one by one:
  // in a trie built from unsorted input, siblings' keys lie far apart.
  template <typename Entry>
  static void prefetch_keys(std::span<Entry> children) {
    for (const Entry& child : children) __builtin_prefetch(child.key);
  }
  // Moves each child to the position `sequence` gives it.
  template <typename Entry>
  void permute(std::span<Entry> children);
  // The first eight bytes of `key`, zeros after its end, as a number that
  // orders as the bytes do: keys whose numbers differ compare as those do.
  static std::uint64_t leading_bytes(std::string_view key) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, key.data(), key.size() < 8 ? key.size() : 8);
    std::uint64_t value = 0;
    for (unsigned char byte : bytes) value = value << 8 | byte;
    return value;
  }

  template <std::size_t Epoch>
  void regroup(std::size_t count);

  // A child's first eight bytes (leading_bytes) and its position.
  struct Lead {
    std::uint64_t bytes;
    std::uint32_t position;
  };
  std::vector<Lead> leads;
  std::vector<std::uint64_t> hashes;  // each child's hash
  std::vector<std::uint32_t> sequence;  // positions in `children`, in list order
  std::vector<std::uint32_t> regrouped;
  std::vector<std::uint32_t> bucket_heads;  // newest entry of each bucket, or none
  std::vector<std::uint32_t> next_in_bucket;
  std::vector<std::uint32_t> runs;  // buckets, in the order they were first used
};

template <typename Entry>
void SiblingSorter::order(std::span<Entry> children, bool top_level, SiblingOrder order) {
  if (children.size() < 2) return;
  switch (order) {
    case SiblingOrder::insertion:
      return;
    case SiblingOrder::hash: {
      const std::size_t count = children.size();
      prefetch_keys(children);
      hashes.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        hashes[i] = std::hash<std::string_view>{}(children[i].key_view());
      }
      order_by_hash(count);
      return permute(children);
    }
    case SiblingOrder::sorted: {
      // Byte order (char_traits<char> compares as unsigned char). At the
      // top, the absolute branch "/" comes before every relative component.
      auto less = [top_level](std::string_view x, std::string_view y) {
        if (top_level && (x == kAbsoluteKey || y == kAbsoluteKey)) {
          return x == kAbsoluteKey && y != kAbsoluteKey;
        }
        return x < y;
      };
      // Each key is read once, for its first eight bytes as a number that
      // orders as they do; the sort compares those, kept beside each
      // child's position, and whole keys only where they tie. So it works
      // within one small array, not across keys all over the heap.
      const std::size_t count = children.size();
      prefetch_keys(children);
      leads.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        const std::string_view key = children[i].key_view();
        leads[i] = {top_level && key == kAbsoluteKey ? 0 : leading_bytes(key), static_cast<std::uint32_t>(i)};
      }
      std::sort(leads.begin(), leads.end(), [&](const Lead& a, const Lead& b) {
        if (a.bytes != b.bytes) return a.bytes < b.bytes;
        return less(children[a.position].key_view(), children[b.position].key_view());
      });
      sequence.resize(count);
      for (std::size_t i = 0; i < count; ++i) sequence[i] = leads[i].position;
      return permute(children);
    }
  }
}

template <typename Entry>
void SiblingSorter::permute(std::span<Entry> children) {
  // Nothing allocates here: a failure before left `children` alone. Each
  // child moves to the place `sequence` gives it along the cycles of the
  // permutation, in place; a visited position is marked as fixed.
  const std::size_t count = children.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (sequence[i] == i) continue;
    const Entry first = children[i];
    std::size_t to = i;
    while (true) {
      const std::size_t from = sequence[to];
      sequence[to] = static_cast<std::uint32_t>(to);
      if (from == i) {
        children[to] = first;
        break;
      }
      children[to] = children[from];
      to = from;
    }
  }
}

}  // namespace tovrin
