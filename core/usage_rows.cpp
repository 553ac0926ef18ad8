// usage_rows(): one pass spells the rows' paths and finds their nodes; the
// totals are read by node, after any ranking.

#include "usage_rows.hpp"

#include <algorithm>
#include <memory>
#include <numeric>

#include "folder_totals.hpp"
#include "spelled_listing.hpp"

namespace tovrin {

UsageRows usage_rows(const PathTrie& trie, const ListingOptions& options, std::optional<std::size_t> top,
                     bool entries, unsigned threads, const Pause& pause) {
  UsageRows rows;
  UsageNumbers& numbers = rows.numbers;
  numbers.has_entries = entries;
  if (options.under == kNoNode) return rows;
  const std::shared_ptr<const FolderTotals> totals = trie.totals();
  std::vector<NodeId> nodes;
  rows.paths = spell_listing(trie, options, threads, pause, nodes);
  if (top) {
    std::vector<std::size_t> order(nodes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto kept = static_cast<std::ptrdiff_t>(std::min(*top, order.size()));
    std::partial_sort(order.begin(), order.begin() + kept, order.end(), [&](std::size_t a, std::size_t b) {
      const std::uint64_t left = totals->of(nodes[a]).bytes;
      const std::uint64_t right = totals->of(nodes[b]).bytes;
      if (left != right) return left > right;
      return rows.paths.path_at(a) < rows.paths.path_at(b);
    });
    order.resize(static_cast<std::size_t>(kept));
    rows.paths = rows.paths.picked(order);
    std::vector<NodeId> ranked(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) ranked[i] = nodes[order[i]];
    nodes = std::move(ranked);
  }
  numbers.files.resize(nodes.size());
  numbers.bytes.resize(nodes.size());
  if (entries) numbers.entries.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (rows.past_64_bits == kNoNode && totals->past_64_bits(nodes[i])) rows.past_64_bits = nodes[i];
    const NodeUsage& usage = totals->of(nodes[i]);
    numbers.files[i] = usage.files;
    numbers.bytes[i] = usage.bytes;
    if (entries) numbers.entries[i] = usage.entries;
  }
  return rows;
}

}  // namespace tovrin
