// File: arrow_input.hpp
// update() of an Arrow column: any object with __arrow_c_stream__ or
// __arrow_c_array__ whose values are strings or binary (plain, large or
// views, or a dictionary of them), read straight from its buffers, with no
// Python object per value.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../core/path_column.hpp"
#include "../core/path_trie.hpp"

namespace tovrin::bindings {

// Which columns of an Arrow table (a struct column, a record batch) hold
// the paths and their sizes. A table of one column gives its paths
// whatever its name.
struct TableColumns {
  std::string path = "path";
  std::string size = "size";
  // Whether the sizes are given apart from the table: its `size` column is
  // then not looked for.
  bool sizes = false;
  // Whether the caller named the size column: a table without it is then
  // an error, not a table without sizes.
  bool size_named = false;
  // A boolean column of the table that picks the rows read: a row whose
  // value is false or null is left out whole (its path and size unread).
  // Empty: every row is read.
  std::string keep;
};

// Sizes for the paths of a column, as they come: those given apart from
// it (read whole beforehand), and how many of them are used; and, once
// the column is read, how many paths it held.
struct SizeFeed {
  const std::vector<std::uint64_t>* given = nullptr;
  std::size_t used = 0;
  std::size_t paths = 0;
};

// Inserts every value of the column `source` exports, as insert() would
// insert its bytes; false (with nothing done) if `source` exports none, or
// fails to export itself but can be iterated, so the caller iterates it. A
// null is a ValueError naming its position, any other Arrow type a
// TypeError; the values before either stay inserted.
// With sizes, the paths past the last size are not inserted, only counted
// (in `sizes.paths`), for the caller's message.
bool insert_arrow_column(PathTrie& trie, pybind11::handle source, const TableColumns& names, SizeFeed& sizes);

// Reads every value of the Arrow integer column `source` exports into
// `sizes`; false (with nothing read) if it exports none. A null or a
// negative value is a ValueError naming its position, a column of another
// type a TypeError.
bool read_arrow_sizes(pybind11::handle source, std::vector<std::uint64_t>& sizes);

// Appends the values of the Arrow column of strings or binary `source`
// exports to `out`, each URL-decoded (append_url_decoded), a null as an
// empty value; false (with nothing read) if it exports none.
bool url_decoded_column(pybind11::handle source, PathColumn& out);

}  // namespace tovrin::bindings
