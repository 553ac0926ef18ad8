// File: ordered_runs.hpp
// OrderedRuns: the runs of a kept child index in the order a listing or a
// walk wants. The index keeps each run in insertion order for every later
// listing, so any other order is made in a copy, one per level of the walk:
// a level's copy is reused once the walk has left that level.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "child_index.hpp"
#include "sibling_order.hpp"

namespace tovrin {

class OrderedRuns {
 public:
  explicit OrderedRuns(SiblingOrder order) : order(order) {}

  // `children` in the chosen order, for the walk's level `level`: valid
  // until a run is next ordered at that level. Throws std::bad_alloc.
  std::span<const ChildIndex::Entry> ordered(std::span<const ChildIndex::Entry> children,
                                             bool top_level, std::size_t level) {
    if (order == SiblingOrder::insertion || children.size() < 2) return children;
    if (copies.size() <= level) copies.resize(level + 1);
    std::vector<ChildIndex::Entry>& copy = copies[level];
    copy.assign(children.begin(), children.end());
    sorter.order(std::span<ChildIndex::Entry>(copy), top_level, order);
    return copy;
  }

  // Orders `children` where they lie. Throws std::bad_alloc and leaves
  // them as they were.
  void order_in_place(std::span<ChildIndex::Entry> children, bool top_level) {
    sorter.order(children, top_level, order);
  }

 private:
  SiblingOrder order;
  SiblingSorter sorter;
  std::vector<std::vector<ChildIndex::Entry>> copies;  // by level
};

}  // namespace tovrin
