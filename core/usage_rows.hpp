// File: usage_rows.hpp
// UsageRows: the rows du() gives, column by column (each listed folder's
// path, files, bytes and entries), made from a listing and the trie's
// totals, and ranked by bytes when asked: over the whole listing, or
// within each folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "folder_totals.hpp"
#include "listing_options.hpp"
#include "path_column.hpp"
#include "path_trie.hpp"
#include "pause.hpp"

namespace tovrin {

// The columns of numbers, one item a row.
struct UsageNumbers {
  std::vector<std::uint64_t> files;
  std::vector<std::uint64_t> bytes;
  std::vector<std::uint64_t> entries;  // empty unless asked for
  bool has_entries = false;

  std::size_t size() const { return files.size(); }
};

struct UsageRows {
  PathColumn paths;
  UsageNumbers numbers;
  // A row whose bytes add up to more than 2^64 - 1 (FolderTotals), or
  // kNoNode.
  NodeId past_64_bits = kNoNode;
};

// How the rows are ranked.
struct UsageRanking {
  // Only the rows with at least this many bytes: as a folder holds at
  // least the bytes of each of its rows, what is left keeps every row's
  // folder.
  std::uint64_t min_bytes = 0;
  // Only the `*top` largest by bytes, largest first, ties by path (paths
  // are unique, so the order is total).
  std::optional<std::size_t> top;
  // Still in pre-order, but each folder's rows (and the subtrees that
  // follow them) largest first, ties in the listing's order.
  bool largest_first = false;
};

// The rows of the listing `options` choose (PathListing), in its order,
// ranked as `ranking` says. `entries` asks for that column. The paths are
// spelled by up to `threads` threads, and `pause` runs now and then
// (spell_listing). Throws std::bad_alloc.
UsageRows usage_rows(const PathTrie& trie, const ListingOptions& options, const UsageRanking& ranking,
                     bool entries, unsigned threads, const Pause& pause);

// The order of `nodes`, a listing in pre-order, with the rows of each folder
// (each followed by its subtree) put largest first by `totals`, ties kept
// in their order: positions into `nodes`. A row's folder is the row of its
// parent node, or none for the rows that start the listing, which are
// ranked among themselves. Throws std::bad_alloc.
std::vector<std::size_t> ranked_within_folders(const PathTrie& trie, const std::vector<NodeId>& nodes,
                                               const FolderTotals& totals);

}  // namespace tovrin
