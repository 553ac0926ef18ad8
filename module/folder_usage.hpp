// File: folder_usage.hpp
// usage() and du(): how many files and bytes lie below each folder, and
// UsageTable, the table du() gives, which exports itself as an Arrow table
// (a stream of one record batch, through __arrow_c_stream__) and iterates
// as tuples.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "arrow_output.hpp"
#include "instance.hpp"
#include "listing_options.hpp"
#include "shared_trie.hpp"
#include "sized_update.hpp"

namespace tovrin::bindings {

// The rows of a du() listing, column by column.
struct UsageColumns {
  PathArray paths;
  std::vector<std::uint64_t> files;
  std::vector<std::uint64_t> bytes;
  std::vector<std::uint64_t> entries;
  bool has_entries = false;  // whether entries were asked for
};

struct UsageTable {
  std::shared_ptr<const UsageColumns> columns;
};

// Where iteration over a UsageTable stands.
struct UsageRows {
  std::shared_ptr<const UsageColumns> columns;
  std::size_t next = 0;
};

// insert(path, size=None).
void insert_sized(Self<SharedTrie> self, const PathArgument& path, const SizeArgument& size);

// (files, bytes) of one stored path; KeyError if the trie holds none.
pybind11::tuple usage_of(Self<SharedTrie> self, const LookupArgument& path);

pybind11::object usage_listing(Self<SharedTrie> self, const UnderArgument& under, const DepthArgument& max_depth,
                               const pybind11::str& order, bool dirs_only, const pybind11::object& top,
                               bool entries);

std::size_t usage_row_count(Self<UsageTable> table);
pybind11::object export_usage_stream(Self<UsageTable> table, const pybind11::object& requested_schema);
UsageRows usage_rows(Self<UsageTable> table);
pybind11::tuple next_usage_row(Self<UsageRows> rows);

}  // namespace tovrin::bindings
