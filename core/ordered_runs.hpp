// File: ordered_runs.hpp
// OrderedRuns: the runs of a kept child index in the order a listing or a
// walk wants, where the index keeps no such order yet. The index's runs
// stay in insertion order, so another order is made either as positions
// (for an order the index will keep) or in a copy, one per level of the
// walk: a level's copy is reused once the walk has left that level.
#pragma once

#include <cstddef>
#include <cstdint>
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

  // The order of `children` as positions, `first` plus each one's place in
  // `children` (SiblingSorter::order_positions). Throws std::bad_alloc.
  void order_positions(std::span<const ChildIndex::Entry> children, bool top_level, std::uint32_t first,
                       std::uint32_t* positions) {
    sorter.order_positions(children, top_level, order, first, positions);
  }

 private:
  SiblingOrder order;
  SiblingSorter sorter;
  std::vector<std::vector<ChildIndex::Entry>> copies;  // by level
};

}  // namespace tovrin
