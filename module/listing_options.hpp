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

namespace tovrin::bindings {

inline SiblingOrder sibling_order(const pybind11::str& order) {
  const auto name = order.cast<std::string>();
  if (name == "hash") return SiblingOrder::hash;
  if (name == "sorted") return SiblingOrder::sorted;
  if (name == "insertion") return SiblingOrder::insertion;
  throw pybind11::value_error("order must be 'hash', 'sorted' or 'insertion', not " +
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

// A path to look up (children()), checked by the call.
struct PathOnly {
  static constexpr auto name = pybind11::detail::const_name("str | bytes | bytearray");
};
using LookupArgument = ObjectArgument<PathOnly>;

// The node a path names, read as insert reads it: the root for the empty
// path and "."; nothing for a path the trie does not hold. Throws
// TypeError, naming `what`, for anything but a str, bytes or bytearray.
inline std::optional<NodeId> node_of(const PathTrie& trie, pybind11::handle path, const char* what) {
  std::string_view bytes;
  switch (load_path(path.ptr(), bytes)) {
    case PathLoad::ok:
      return trie.node_of_path(bytes);
    case PathLoad::not_encodable:
      return std::nullopt;  // no stored path has no UTF-8 form
    case PathLoad::failed:
      throw pybind11::error_already_set();
    case PathLoad::wrong_type:
      break;
  }
  throw pybind11::type_error(std::string(what) + " must be a str, bytes or bytearray, not '" +
                             Py_TYPE(path.ptr())->tp_name + "'");
}

// The node `under` names, read as insert reads a path: the root for None,
// the empty path or "."; kNoNode for a path the trie does not hold.
inline NodeId node_under(const PathTrie& trie, const UnderArgument& under) {
  if (under.object.is_none()) return kRootId;
  return node_of(trie, under.object, "under").value_or(kNoNode);
}

inline std::size_t depth_limit(const DepthArgument& depth) {
  if (depth.object.is_none()) return SIZE_MAX;
  PyObject* value = depth.object.ptr();
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    throw pybind11::type_error(std::string("max_depth must be an int or None, not '") +
                               Py_TYPE(value)->tp_name + "'");
  }
  int overflow = 0;
  const long long limit = PyLong_AsLongLongAndOverflow(value, &overflow);
  // A depth beyond any trie's is no limit.
  if (overflow > 0) return SIZE_MAX;
  if (overflow < 0 || limit < 0) {
    throw pybind11::value_error("max_depth must be at least 0, not " +
                                pybind11::repr(depth.object).cast<std::string>());
  }
  if (static_cast<unsigned long long>(limit) >= SIZE_MAX) return SIZE_MAX;
  return static_cast<std::size_t>(limit);
}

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
