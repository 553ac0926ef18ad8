// File: folder_usage.hpp
// usage() and du(): how many files and bytes lie below each folder.
#pragma once

#include <pybind11/pybind11.h>

#include "instance.hpp"
#include "listing_options.hpp"
#include "shared_trie.hpp"
#include "usage_table.hpp"

namespace tovrin::bindings {

// (files, bytes) of one stored path; KeyError if the trie holds none.
pybind11::tuple usage_of(Self<SharedTrie> self, const LookupArgument& path);

// du(): the rows of the listing the arguments choose, or with `top` the
// largest; OverflowError naming a row whose bytes pass 2**64 - 1.
UsageTable usage_listing(Self<SharedTrie> self, const UnderArgument& under, const DepthArgument& max_depth,
                         const pybind11::str& order, bool dirs_only, const LimitArgument& top, bool entries,
                         const LimitArgument& min_bytes);

}  // namespace tovrin::bindings
