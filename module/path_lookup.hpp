// File: path_lookup.hpp
// A path given to look up in a trie (in, children(), usage(), under=):
// read as insert() reads it, and the node it names.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

#include "../core/path_trie.hpp"
#include "path_argument.hpp"

namespace tovrin::bindings {

// The bytes of `path` as load_path reads them, or nothing for a str that
// has no UTF-8 form (which no stored path equals). Raises what reading
// raised; for anything but a str, bytes or bytearray a TypeError whose
// message `wrong_type()` gives.
template <typename WrongType>
std::optional<std::string_view> lookup_path(pybind11::handle path, WrongType&& wrong_type) {
  std::string_view bytes;
  switch (load_path(path.ptr(), bytes)) {
    case PathLoad::ok:
      return bytes;
    case PathLoad::not_encodable:
      return std::nullopt;
    case PathLoad::failed:
      throw pybind11::error_already_set();
    case PathLoad::wrong_type:
      break;
  }
  throw pybind11::type_error(wrong_type());
}

// A path to look up (children()), checked by the call.
struct PathOnly {
  static constexpr auto name = pybind11::detail::const_name("str | bytes | bytearray");
};
using LookupArgument = ObjectArgument<PathOnly>;

// The node a path names, read as insert reads it: the root for the empty
// path and "."; nothing for a path the trie does not hold. Throws
// TypeError, naming `what`, for anything but a str, bytes or bytearray.
inline std::optional<NodeId> node_of(const PathTrie& trie, pybind11::handle path, const char* what) {
  const std::optional<std::string_view> bytes = lookup_path(path, [&] {
    return std::string(what) + " must be a str, bytes or bytearray, not '" + Py_TYPE(path.ptr())->tp_name + "'";
  });
  if (!bytes) return std::nullopt;
  return trie.node_of_path(*bytes);
}

}  // namespace tovrin::bindings
