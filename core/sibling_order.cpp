// SiblingSorter: the hash order of siblings.
//
// Why a hash order at all: the first listings of this library came from a
// std::unordered_map per folder, and callers keep and compare the listings
// they got (as reference outputs, in caches, in diffs between runs). The
// default order is kept exactly as it was, so none of those changes; the
// trie no longer stores such maps, so the order is computed.
//
// It is the iteration order of a libstdc++ (GCC 12) std::unordered_map with
// the default string hash and maximum load factor 1.0, into which a
// folder's children were inserted in the order of their first insertion.
// That order depends only on the keys' hashes and that sequence:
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
// tests/core/core_checks.cpp checks this against the real map over random
// insertion sequences, and the prime list against the library's policy.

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

void SiblingSorter::order_by_hash(std::size_t count) {
  // Everything that allocates comes first.
  std::size_t epochs = 1;
  while (kBucketCounts[epochs - 1] < count) ++epochs;
  const std::size_t largest = static_cast<std::size_t>(kBucketCounts[epochs - 1]);
  sequence.resize(count);
  regrouped.reserve(count);
  next_in_bucket.resize(count);
  runs.reserve(std::min(count, largest));
  if (bucket_heads.size() < largest) bucket_heads.resize(largest, kNone);

  for (std::size_t i = 0; i < count; ++i) sequence[i] = static_cast<std::uint32_t>(i);
  // One regroup per epoch, each a separate function with its bucket count
  // as a constant (see regroup): a table of member-function pointers, one
  // per entry of kBucketCounts, picks the one for each epoch.
  using Regroup = void (SiblingSorter::*)(std::size_t);
  static constexpr auto kRegroups = []<std::size_t... E>(std::index_sequence<E...>) {
    return std::array<Regroup, sizeof...(E)>{&SiblingSorter::regroup<E>...};
  }(std::make_index_sequence<kBucketCounts.size()>());
  for (std::size_t epoch = 0; epoch < epochs; ++epoch) {
    const std::size_t end = std::min<std::size_t>(count, kBucketCounts[epoch]);
    (this->*kRegroups[epoch])(end);
  }
}

}  // namespace tovrin
