// SiblingSorter: the three orders of siblings.
//
// The hash order is computed, not stored. It is the iteration order of a
// libstdc++ (GCC 12) std::unordered_map with the default string hash and
// maximum load factor 1.0, into which a folder's children were inserted in
// the order of their first insertion. That order depends only on the keys'
// hashes and that sequence:
//
//  - An empty map has one bucket. The first insertion makes 13; an insertion
//    that would make the number of keys exceed the bucket count first
//    rehashes to the next count of kBucketCounts (the library's prime policy
//    with a growth factor of 2: 13, 29, 59, 127, ...).
//  - A new key whose bucket already holds keys goes in front of them, at the
//    head of that bucket's run; a key whose bucket is empty goes to the front
//    of the whole list.
//  - A rehash walks the list in order and re-inserts each entry into the new
//    buckets by the same rule.
//
// So between two rehashes the list is the bucket runs in order of their
// first arrival, newest first, and within each run the keys newest first.
// One pass per bucket count ("epoch") computes it: the sequence of an epoch
// is the order left by the one before, followed by the keys inserted while
// that bucket count held. A folder of k children passes through at most
// log2(k / 13) + 1 epochs of sizes that double, so about two to four steps a
// child. Whether the map caches hash codes, and its linear scan of small
// maps, change nothing in this.
//
// A randomized test (tests/core/test_sibling_order.cpp) checks this against
// the real map, and the prime list against the library's policy.

#include "sibling_order.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <utility>

namespace tovrin {
namespace {

constexpr std::array<std::uint64_t, 29> kBucketCounts = {
    13,        29,        59,        127,        257,        541,        1109,      2357,
    5087,      10273,     20753,     42043,      85229,      172933,     351061,    712697,
    1447153,   2938679,   5967347,   12117689,   24607243,   49969847,   101473717, 206062531,
    418451333, 849749479, 1725587117, 3504151727, 8589934583};

constexpr std::uint32_t kNone = UINT32_MAX;  // the end of a bucket's chain

}  // namespace

std::span<const std::uint64_t> SiblingSorter::bucket_counts() { return kBucketCounts; }

// Regroups the first `count` entries of `sequence` (positions of children,
// in list order) by the rule above, for bucket count kBucketCounts[Epoch].
// A constant divisor lets the compiler replace the division by a multiply.
template <std::size_t Epoch>
void SiblingSorter::regroup(std::size_t count) {
  constexpr std::uint64_t kBuckets = kBucketCounts[Epoch];
  runs.clear();
  for (std::size_t t = 0; t < count; ++t) {
    const std::uint32_t child = sequence[t];
    const auto bucket = static_cast<std::uint32_t>(hashes[child] % kBuckets);
    if (bucket_heads[bucket] == kNone) runs.push_back(bucket);
    next_in_bucket[child] = bucket_heads[bucket];
    bucket_heads[bucket] = child;
  }
  regrouped.clear();
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    for (std::uint32_t child = bucket_heads[*run]; child != kNone; child = next_in_bucket[child]) {
      regrouped.push_back(child);
    }
    bucket_heads[*run] = kNone;
  }
  std::copy(regrouped.begin(), regrouped.end(), sequence.begin());
}

void SiblingSorter::order_by_hash(std::span<ChildIndex::Entry> children) {
  const std::size_t count = children.size();
  // Everything that allocates comes first: a failure leaves `children` alone.
  std::size_t epochs = 1;
  while (kBucketCounts[epochs - 1] < count) ++epochs;
  const std::size_t largest = static_cast<std::size_t>(kBucketCounts[epochs - 1]);
  hashes.resize(count);
  sequence.resize(count);
  regrouped.reserve(count);
  next_in_bucket.resize(count);
  runs.reserve(std::min(count, largest));
  if (bucket_heads.size() < largest) bucket_heads.resize(largest, kNone);
  reordered.resize(count);

  for (std::size_t i = 0; i < count; ++i) {
    hashes[i] = std::hash<std::string_view>{}(children[i].key_view());
    sequence[i] = static_cast<std::uint32_t>(i);
  }
  using Regroup = void (SiblingSorter::*)(std::size_t);
  static constexpr auto kRegroups = []<std::size_t... E>(std::index_sequence<E...>) {
    return std::array<Regroup, sizeof...(E)>{&SiblingSorter::regroup<E>...};
  }(std::make_index_sequence<kBucketCounts.size()>());
  for (std::size_t epoch = 0; epoch < epochs; ++epoch) {
    const std::size_t end = std::min<std::size_t>(count, kBucketCounts[epoch]);
    (this->*kRegroups[epoch])(end);
  }
  for (std::size_t i = 0; i < count; ++i) reordered[i] = children[sequence[i]];
  std::copy(reordered.begin(), reordered.end(), children.begin());
}

void SiblingSorter::order(std::span<ChildIndex::Entry> children, bool top_level,
                          SiblingOrder order) {
  if (children.size() < 2) return;
  switch (order) {
    case SiblingOrder::insertion:
      return;
    case SiblingOrder::hash:
      order_by_hash(children);
      return;
    case SiblingOrder::sorted:
      // Byte order (char_traits<char> compares as unsigned char). At the
      // top, the absolute branch "/" comes before every relative component.
      std::sort(children.begin(), children.end(),
                [top_level](const ChildIndex::Entry& a, const ChildIndex::Entry& b) {
                  const std::string_view x = a.key_view();
                  const std::string_view y = b.key_view();
                  if (top_level && (x == "/" || y == "/")) return x == "/" && y != "/";
                  return x < y;
                });
      return;
  }
}

}  // namespace tovrin
