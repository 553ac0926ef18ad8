// File: listing_options.hpp
// The keyword arguments that choose what a listing yields and in which
// order, as Python passes them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "../core/sibling_order.hpp"

namespace tovrin::bindings {

inline ListingOptions listing_options(const pybind11::str& order, bool dirs_only) {
  const auto name = order.cast<std::string>();
  ListingOptions options;
  options.dirs_only = dirs_only;
  if (name == "hash") {
    options.order = SiblingOrder::hash;
  } else if (name == "sorted") {
    options.order = SiblingOrder::sorted;
  } else if (name == "insertion") {
    options.order = SiblingOrder::insertion;
  } else {
    throw pybind11::value_error("order must be 'hash', 'sorted' or 'insertion', not " +
                                pybind11::repr(order).cast<std::string>());
  }
  return options;
}

}  // namespace tovrin::bindings
