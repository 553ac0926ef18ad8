// File: listing_options.hpp
// The keyword arguments that choose what a listing yields and in which
// order, as Python passes them: order, dirs_only, under and max_depth.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../core/path_trie.hpp"
#include "../core/listing_options.hpp"
#include "../core/sibling_order.hpp"
#include "path_argument.hpp"
#include "path_lookup.hpp"

namespace tovrin::bindings {

inline SiblingOrder sibling_order(const pybind11::str& order) {
  const auto name = order.cast<std::string>();
  if (name == "hash") return SiblingOrder::hash;
  if (name == "sorted") return SiblingOrder::sorted;
  // "input", the command line's word for it, names the same order.
  if (name == "insertion" || name == "input") return SiblingOrder::insertion;
  throw pybind11::value_error("order must be 'hash', 'sorted' or 'insertion' (or 'input'), not " +
                              pybind11::repr(order).cast<std::string>());
}

// `under=` and `max_depth=`, checked by the call (ObjectArgument).
struct PathOrNone {
  static constexpr auto name = pybind11::detail::const_name("str | bytes | bytearray | None");
};
struct IntOrNone {
  static constexpr auto name = pybind11::detail::const_name("int | None");
};
using UnderArgument = ObjectArgument<PathOrNone>;
using DepthArgument = ObjectArgument<IntOrNone>;
// du()'s `top=`, read as max_depth= is (limit_argument).
using LimitArgument = ObjectArgument<IntOrNone>;

// The node `under` names, read as insert reads a path: the root for None,
// the empty path or "."; kNoNode for a path the trie does not hold.
inline NodeId node_under(const PathTrie& trie, const UnderArgument& under) {
  if (under.object.is_none()) return kRootId;
  return node_of(trie, under.object, "under").value_or(kNoNode);
}

// A limit given as an int or None (max_depth=, top=), named `name` in its
// errors: SIZE_MAX for None, or for one beyond any trie's size; TypeError
// for anything but an int (a bool is none), ValueError below 0.
inline std::size_t limit_argument(pybind11::handle value, const char* name) {
  if (value.is_none()) return SIZE_MAX;
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    throw pybind11::type_error(std::string(name) + " must be an int or None, not '" + Py_TYPE(value.ptr())->tp_name +
                               "'");
  }
  int overflow = 0;
  const long long limit = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow > 0) return SIZE_MAX;
  if (overflow < 0 || limit < 0) {
    throw pybind11::value_error(std::string(name) + " must be at least 0, not " +
                                pybind11::repr(value).cast<std::string>());
  }
  if (static_cast<unsigned long long>(limit) >= SIZE_MAX) return SIZE_MAX;
  return static_cast<std::size_t>(limit);
}

inline std::size_t depth_limit(const DepthArgument& depth) { return limit_argument(depth.object, "max_depth"); }

inline ListingOptions listing_options(const pybind11::str& order, bool dirs_only) {
  ListingOptions options;
  options.order = sibling_order(order);
  options.dirs_only = dirs_only;
  return options;
}

inline ListingOptions listing_options(const PathTrie& trie, const pybind11::str& order,
                                      bool dirs_only, const UnderArgument& under,
                                      const DepthArgument& max_depth) {
  ListingOptions options = listing_options(order, dirs_only);
  options.max_depth = depth_limit(max_depth);
  options.under = node_under(trie, under);
  return options;
}

}  // namespace tovrin::bindings
