// File: sibling_order.hpp
// SiblingOrder and SiblingSorter: the orders in which a listing or a walk
// visits the children of one folder.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "child_index.hpp"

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

// Puts the children of one folder in order. Holds scratch memory that is
// reused from folder to folder.
class SiblingSorter {
 public:
  // `children`: the children of one folder, in insertion order; `top_level`
  // says whether the folder is the root. Throws std::bad_alloc and leaves
  // them as they were.
  void order(std::span<ChildIndex::Entry> children, bool top_level, SiblingOrder order);

  // The bucket counts a libstdc++ map passes through as it grows: exposed
  // for the test that checks them against the library's own policy.
  static std::span<const std::uint64_t> bucket_counts();

 private:
  void order_by_hash(std::span<ChildIndex::Entry> children);
  template <std::size_t Epoch>
  void regroup(std::size_t count);

  std::vector<std::uint64_t> hashes;
  std::vector<std::uint32_t> sequence;  // positions in `children`, in list order
  std::vector<std::uint32_t> regrouped;
  std::vector<std::uint32_t> bucket_heads;  // newest entry of each bucket, or none
  std::vector<std::uint32_t> next_in_bucket;
  std::vector<std::uint32_t> runs;  // buckets, in the order they were first used
  std::vector<ChildIndex::Entry> reordered;
};

}  // namespace tovrin
