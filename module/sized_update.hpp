// File: sized_update.hpp
// Paths with their sizes: insert(path, size), update(paths, sizes) of
// Python iterables and Arrow columns, and the checks every size goes
// through.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "../core/path_trie.hpp"
#include "arrow_input.hpp"
#include "instance.hpp"
#include "path_argument.hpp"
#include "shared_trie.hpp"

namespace tovrin::bindings {

// insert()'s `size=` and update()'s `sizes=`, checked by the call.
struct SizeOrNone {
  static constexpr auto name = pybind11::detail::const_name("int | None");
};
struct SizesOrNone {
  static constexpr auto name = pybind11::detail::const_name("collections.abc.Iterable[int] | None");
};
using SizeArgument = ObjectArgument<SizeOrNone>;
using SizesArgument = ObjectArgument<SizesOrNone>;

// The size `item` gives, for the method `method` (as its messages name
// it): a TypeError for anything but an int, a ValueError for a negative
// one, an OverflowError past 2**64 - 1. `position` names the item, unless
// it is SIZE_MAX.
std::uint64_t size_of_item(pybind11::handle item, const char* method, std::size_t position);

// A size given with `path`, which names no stored prefix (names_no_prefix):
// ValueError, its message `what` and the path's repr.
[[noreturn]] void no_path_for_size(const std::string& what, pybind11::handle path);

// insert(path, size=None): the path, and its size where one is given.
void insert_sized(Self<SharedTrie> self, const PathArgument& path, const SizeArgument& size);

// Inserts each path of `paths` with the size at the same place of
// `sizes`, in order, as insert(path, size) would. A bad path or size, or a
// length that differs, raises once the pairs before it are inserted.
void update_with_sizes(PathTrie& trie, pybind11::handle paths, pybind11::handle sizes,
                       const TableColumns& names);

}  // namespace tovrin::bindings
