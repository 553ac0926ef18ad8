// File: usage_rows.hpp
// UsageRows: the rows du() gives, column by column (each listed folder's
// path, files, bytes and entries), made from a listing and the trie's
// totals, and ranked by bytes when asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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

// The rows of the listing `options` choose (PathListing), in its order; or,
// with `top`, the `*top` largest by bytes, largest first, ties by path
// (paths are unique, so the order is total). `entries` asks for that
// column. The paths are spelled by up to `threads` threads, and `pause`
// runs now and then (spell_listing). Throws std::bad_alloc.
UsageRows usage_rows(const PathTrie& trie, const ListingOptions& options, std::optional<std::size_t> top,
                     bool entries, unsigned threads, const Pause& pause);

}  // namespace tovrin
