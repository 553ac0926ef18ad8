// File: arrow_output.hpp
// to_arrow(): a listing's column of paths (PathColumn, spelled by the core)
// held by the Python class PathArray, which exports it through the Arrow
// PyCapsule interface (__arrow_c_schema__, __arrow_c_array__,
// __arrow_c_stream__). The buffers belong to the PathArray, not to the
// trie: they stay valid after the trie changes or is freed, and every
// export shares them.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "../core/listing_options.hpp"
#include "../core/path_column.hpp"
#include "../core/path_trie.hpp"
#include "arrow_c_data.hpp"
#include "instance.hpp"

namespace tovrin::bindings {

struct ArrowPaths;

// What a PathArray holds.
struct PathArray {
  std::shared_ptr<ArrowPaths> paths;
  const PathColumn& column() const;
};

// The listing `options` choose, as a PathArray, spelled over up to
// max_threads() threads without the interpreter lock. Raises RuntimeError
// if the trie changes meanwhile (a signal handler's doing).
PathArray listing_as_arrow(const PathTrie& trie, const ListingOptions& options);

// A column the core spelled, as a PathArray.
PathArray as_path_array(PathColumn column);

// The paths as the column `name` of an exported table: string, or binary
// where a path is not UTF-8; large past 2 GiB. `schema` and `array` are
// filled as the Arrow C data interface says, each with its own release.
void export_column(const PathArray& array, const char* name, ArrowSchema* schema, ArrowArray* out);

// The number of paths a PathArray holds: its __len__.
std::size_t path_count(Self<PathArray> array);

// The three exports: capsules named "arrow_schema", ("arrow_schema",
// "arrow_array") and "arrow_array_stream". A requested schema of string,
// large_string, string_view, binary, large_binary or binary_view is
// honoured; for more than 2 GiB of bytes, a text type among them gets
// large_string and a binary type large_binary; any other gets the default:
// string, or large_string when the bytes need 64-bit offsets. A string
// type of a path that is not UTF-8 raises UnicodeDecodeError.
pybind11::object export_schema(Self<PathArray> array);
pybind11::tuple export_array(Self<PathArray> array, const pybind11::object& requested_schema);
pybind11::object export_stream(Self<PathArray> array, const pybind11::object& requested_schema);

}  // namespace tovrin::bindings
