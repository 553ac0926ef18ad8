// File: usage_table.hpp
// UsageTable, the table du() gives: its paths as a PathArray and its
// columns of numbers, shared by every export; it exports itself as an
// Arrow table (a stream of one record batch, through __arrow_c_stream__)
// and iterates as tuples (UsageTableIterator).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>

#include "../core/usage_rows.hpp"
#include "arrow_output.hpp"
#include "instance.hpp"

namespace tovrin::bindings {

struct UsageTable {
  PathArray paths;
  std::shared_ptr<const UsageNumbers> numbers;
};

// Where iteration over a UsageTable stands.
struct UsageTableIterator {
  UsageTable table;
  std::size_t next = 0;
};

// The rows the core made, as a UsageTable.
UsageTable as_usage_table(UsageRows rows);

std::size_t usage_row_count(Self<UsageTable> table);
pybind11::object export_usage_stream(Self<UsageTable> table, const pybind11::object& requested_schema);
UsageTableIterator usage_rows(Self<UsageTable> table);
// The next row, as a UsageRow (or a UsageRowWithEntries): named tuples,
// which make_usage_row_types() makes and sets on the module `m`.
pybind11::object next_usage_row(Self<UsageTableIterator> rows);
void make_usage_row_types(pybind11::module_& m);
UsageTableIterator& rows_themselves(Self<UsageTableIterator> rows);

}  // namespace tovrin::bindings
