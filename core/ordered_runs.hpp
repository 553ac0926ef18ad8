// File: ordered_runs.hpp
// OrderedRuns: the runs of a kept child index in the order a listing or a
// walk wants, where the index keeps no such order yet. The index's runs
// stay in insertion order, so another order is made as positions of their
// entries: for the whole index (an order it will keep), or one run at a
// time, one per level of the walk, a level's reused once the walk has left
// that level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "child_index.hpp"
#include "sibling_order.hpp"

namespace tovrin {

// The children of one folder in an order: the i-th is [i].
struct OrderedChildren {
  std::span<const ChildIndex::Entry> run;     // in insertion order
  std::span<const std::uint32_t> positions;  // empty: the run's own order
  const ChildIndex::Entry* entries;          // the index's

  std::size_t size() const { return run.size(); }
  const ChildIndex::Entry& operator[](std::size_t i) const {
    return positions.empty() ? run[i] : entries[positions[i]];
  }
};

class OrderedRuns {
 public:
  explicit OrderedRuns(SiblingOrder order) : order(order) {}

  // The order of `children`, a run that begins at `first` of the index's
  // entries, as those entries' positions, for the walk's level `level`:
  // valid until a run is next ordered at that level. Empty where the order
  // is the run's own (the insertion order, a run of fewer than two).
  // Throws std::bad_alloc.
  std::span<const std::uint32_t> ordered(std::span<const ChildIndex::Entry> children, bool top_level,
                                         std::uint32_t first, std::size_t level) {
    if (order == SiblingOrder::insertion || children.size() < 2) return {};
    if (levels.size() <= level) levels.resize(level + 1);
    std::vector<std::uint32_t>& positions = levels[level];
    positions.resize(children.size());
    order_positions(children, top_level, first, positions.data());
    return positions;
  }

  // The children of `folder` in `index`, ordered as ordered() orders a
  // run, and valid as long.
  OrderedChildren children_of(const ChildIndex& index, NodeId folder, std::size_t level) {
    const std::span<const ChildIndex::Entry> run = index.children_of(folder);
    const auto first = static_cast<std::uint32_t>(index.run_begin(folder));
    return {run, ordered(run, folder == kRootId, first, level), index.all_entries()};
  }

  // The same, written to `positions` (SiblingSorter::order_positions).
  // Throws std::bad_alloc.
  void order_positions(std::span<const ChildIndex::Entry> children, bool top_level, std::uint32_t first,
                       std::uint32_t* positions) {
    sorter.order_positions(children, top_level, order, first, positions);
  }

 private:
  SiblingOrder order;
  SiblingSorter sorter;
  std::vector<std::vector<std::uint32_t>> levels;  // the positions made, by level
};

}  // namespace tovrin
