// File: sibling_order.hpp
// The orders of siblings a listing or a walk may take (SiblingOrder), and
// SiblingSorter, which puts the children of one folder in the chosen order.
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

// Puts the children of one folder in order. Holds scratch memory that is
// reused from folder to folder.
class SiblingSorter {
 public:
  // `children`: the children of one folder, in insertion order, as entries
  // with a key_view(); `top_level` says whether the folder is the root.
  // Their order as positions: `positions[i]` is `first` plus the
  // position in `children` of the child that comes i-th. Throws
  // std::bad_alloc and writes nothing then.
  template <typename Entry>
  void order_positions(std::span<const Entry> children, bool top_level, SiblingOrder order,
                       std::uint32_t first, std::uint32_t* positions) {
    const std::size_t count = children.size();
    if (sequence_of(children, top_level, order)) {
      for (std::size_t i = 0; i < count; ++i) positions[i] = first + sequence[i];
    } else {
      for (std::size_t i = 0; i < count; ++i) positions[i] = first + static_cast<std::uint32_t>(i);
    }
  }

  // The bucket counts a libstdc++ map passes through as it grows: exposed
  // for the test that checks them against the library's own policy.
  static std::span<const std::uint64_t> bucket_counts();

 private:
  // Fills `sequence` with the position of the child that comes i-th, for
  // each i; false if the order is the insertion order itself.
  template <typename Entry>
  bool sequence_of(std::span<const Entry> children, bool top_level, SiblingOrder order);
  // From `hashes` (one per child, in insertion order), the children's
  // positions in hash order, in `sequence`.
  void order_by_hash(std::size_t count);
  // Asks for every child's key at once, before they are read one by one:
  // in a trie built from unsorted input, siblings' keys lie far apart.
  template <typename Entry>
  static void prefetch_keys(std::span<const Entry> children) {
    for (const Entry& child : children) __builtin_prefetch(child.key);
  }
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

  // Eight bytes of a child's key from some offset (leading_bytes), and how
  // many the key has there, up to eight. Sorting by both orders keys as
  // their bytes up to that chunk's end do: a key that ends within it comes
  // before the longer keys it is a prefix of. Only keys with a full chunk
  // can tie.
  struct Lead {
    std::uint64_t bytes;
    std::uint32_t position;
    std::uint32_t length;
    bool operator<(const Lead& other) const {
      return bytes != other.bytes ? bytes < other.bytes : length < other.length;
    }
    bool ties(const Lead& other) const { return bytes == other.bytes && length == 8 && other.length == 8; }
  };
  static Lead lead_at(std::string_view key, std::size_t offset, std::uint32_t position) {
    const std::string_view rest = key.substr(offset);
    return {leading_bytes(rest), position, static_cast<std::uint32_t>(rest.size() < 8 ? rest.size() : 8)};
  }
  // Keys that share their bytes up to `offset`, to be sorted by what follows.
  struct Tie {
    std::size_t begin, end, offset;
  };
  // Sorts leads[begin, end), all read at `offset`, and notes the ties.
  void sort_leads(std::size_t begin, std::size_t end, std::size_t offset) {
    std::sort(leads.begin() + begin, leads.begin() + end);
    for (std::size_t i = begin; i + 1 < end;) {
      std::size_t j = i + 1;
      while (j < end && leads[i].ties(leads[j])) ++j;
      if (j - i > 1) ties.push_back({i, j, offset + 8});
      i = j;
    }
  }
  std::vector<Lead> leads;
  std::vector<Tie> ties;
  std::vector<std::uint64_t> hashes;  // each child's hash
  std::vector<std::uint32_t> sequence;  // positions in `children`, in list order
  std::vector<std::uint32_t> regrouped;
  std::vector<std::uint32_t> bucket_heads;  // newest entry of each bucket, or none
  std::vector<std::uint32_t> next_in_bucket;
  std::vector<std::uint32_t> runs;  // buckets, in the order they were first used
};

template <typename Entry>
bool SiblingSorter::sequence_of(std::span<const Entry> children, bool top_level, SiblingOrder order) {
  if (children.size() < 2) return false;
  switch (order) {
    case SiblingOrder::insertion:
      return false;
    case SiblingOrder::hash: {
      const std::size_t count = children.size();
      prefetch_keys(children);
      hashes.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        hashes[i] = std::hash<std::string_view>{}(children[i].key_view());
      }
      order_by_hash(count);
      return true;
    }
    case SiblingOrder::sorted: {
      // Byte order (char_traits<char> compares as unsigned char); at the
      // top, the absolute branch "/" comes before every relative component.
      // Keys are compared eight bytes at a time, each chunk read once as a
      // number beside how many bytes it has (Lead): so the sort works
      // within one small array, not across keys all over the heap. Keys
      // that tie on a full chunk are sorted again by their next one.
      const std::size_t count = children.size();
      prefetch_keys(children);
      leads.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        const std::string_view key = children[i].key_view();
        const auto position = static_cast<std::uint32_t>(i);
        leads[i] = top_level && key == kAbsoluteKey ? Lead{0, position, 0} : lead_at(key, 0, position);
      }
      ties.clear();
      sort_leads(0, count, 0);
      while (!ties.empty()) {
        const Tie tie = ties.back();
        ties.pop_back();
        for (std::size_t i = tie.begin; i < tie.end; ++i) {
          const std::uint32_t position = leads[i].position;
          leads[i] = lead_at(children[position].key_view(), tie.offset, position);
        }
        sort_leads(tie.begin, tie.end, tie.offset);
      }
      sequence.resize(count);
      for (std::size_t i = 0; i < count; ++i) sequence[i] = leads[i].position;
      return true;
    }
  }
  return false;
}

}  // namespace tovrin
