// usage_rows(): one pass spells the rows' paths and finds their nodes; the
// totals are read by node, after any ranking. Ranking within folders finds
// each row's folder with a stack (the listing is in pre-order), gathers
// each folder's rows, sorts them and walks the result depth first.

#include "usage_rows.hpp"

#include <algorithm>
#include <memory>
#include <numeric>

#include "folder_totals.hpp"
#include "spelled_listing.hpp"
#include "thread_pool.hpp"

namespace tovrin {
namespace {

// From this many rows on, their totals are read over threads.
constexpr std::size_t kTotalsOverThreadsFrom = std::size_t{1} << 16;

}  // namespace

std::vector<std::size_t> ranked_within_folders(const PathTrie& trie, const std::vector<NodeId>& nodes,
                                               const FolderTotals& totals) {
  const std::size_t count = nodes.size();
  // folder[i]: 1 + the row of row i's folder, 0 for a row that starts the
  // listing; rows are then gathered by folder (counting sort, so each
  // folder's rows stay in listing order) into `gathered`, folder f's from
  // first[f] to first[f + 1].
  std::vector<std::size_t> folder(count);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < count; ++i) {
    const NodeId parent = trie.node(nodes[i]).parent;
    while (!open.empty() && nodes[open.back()] != parent) open.pop_back();
    folder[i] = open.empty() ? 0 : open.back() + 1;
    open.push_back(i);
  }
  std::vector<std::size_t> first(count + 2, 0);
  for (std::size_t i = 0; i < count; ++i) ++first[folder[i] + 1];
  for (std::size_t f = 1; f < first.size(); ++f) first[f] += first[f - 1];
  std::vector<std::size_t> gathered(count);
  {
    std::vector<std::size_t> at(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < count; ++i) gathered[at[folder[i]]++] = i;
  }
  for (std::size_t f = 0; f + 1 < first.size(); ++f) {
    if (first[f + 1] - first[f] < 2) continue;
    std::stable_sort(gathered.begin() + static_cast<std::ptrdiff_t>(first[f]),
                     gathered.begin() + static_cast<std::ptrdiff_t>(first[f + 1]),
                     [&](std::size_t a, std::size_t b) {
                       return totals.of(nodes[a]).bytes > totals.of(nodes[b]).bytes;
                     });
  }
  // Depth first: a row, then its folder's rows (those whose folder is
  // 1 + it). Each frame is the rest of one folder's rows.
  std::vector<std::size_t> order;
  order.reserve(count);
  struct Frame {
    std::size_t at, end;
  };
  std::vector<Frame> frames{{first[0], first[1]}};
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.at == top.end) {
      frames.pop_back();
      continue;
    }
    const std::size_t row = gathered[top.at++];
    order.push_back(row);
    if (first[row + 2] != first[row + 1]) frames.push_back({first[row + 1], first[row + 2]});
  }
  return order;
}

UsageRows usage_rows(const PathTrie& trie, const ListingOptions& options, const UsageRanking& ranking,
                     bool entries, unsigned threads, const Pause& pause) {
  const std::optional<std::size_t>& top = ranking.top;
  UsageRows rows;
  UsageNumbers& numbers = rows.numbers;
  numbers.has_entries = entries;
  if (options.under == kNoNode) return rows;
  const std::shared_ptr<const FolderTotals> totals = trie.totals();
  std::vector<NodeId> nodes;
  rows.paths = spell_listing(trie, options, threads, pause, nodes);
  // Keeps the rows at `order`, in that order: their paths and their nodes.
  auto pick = [&](const std::vector<std::size_t>& order) {
    rows.paths = rows.paths.picked(order);
    std::vector<NodeId> picked(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) picked[i] = nodes[order[i]];
    nodes = std::move(picked);
  };
  if (ranking.min_bytes != 0) {
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (totals->of(nodes[i]).bytes >= ranking.min_bytes) kept.push_back(i);
    }
    if (kept.size() != nodes.size()) pick(kept);
  }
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
    pick(order);
  } else if (ranking.largest_first && nodes.size() > 1) {
    pick(ranked_within_folders(trie, nodes, *totals));
  }
  numbers.files.resize(nodes.size());
  numbers.bytes.resize(nodes.size());
  if (entries) numbers.entries.resize(nodes.size());
  // Each row's totals are a read of its node's, wherever that lies: on one
  // thread, with a row a folder of a large listing, those misses were most
  // of du()'s time. So a stretch of rows a thread, each noting its first
  // row past 64 bits; the first stretch's that has one is the listing's.
  const unsigned parts = nodes.size() >= kTotalsOverThreadsFrom ? std::max(threads, 1U) : 1;
  std::vector<NodeId> first_past(parts, kNoNode);
  auto read_totals = [&](unsigned part) {
    const std::size_t end = nodes.size() * (part + 1) / parts;
    for (std::size_t i = nodes.size() * part / parts; i < end; ++i) {
      if (first_past[part] == kNoNode && totals->past_64_bits(nodes[i])) first_past[part] = nodes[i];
      const NodeUsage& usage = totals->of(nodes[i]);
      numbers.files[i] = usage.files;
      numbers.bytes[i] = usage.bytes;
      if (entries) numbers.entries[i] = usage.entries;
    }
  };
  ThreadPool::shared().run(parts, read_totals);
  for (const NodeId node : first_past) {
    if (node != kNoNode) {
      rows.past_64_bits = node;
      break;
    }
  }
  return rows;
}

}  // namespace tovrin
