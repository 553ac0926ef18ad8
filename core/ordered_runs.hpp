// File: ordered_runs.hpp
// OrderedRuns: the runs of a kept child index in the order a listing or a
// walk wants, where the index keeps no such order yet. The index's runs
// stay in insertion order, so another order is made as positions of their
// entries: for the whole index (an order it will keep), or one run at a
// time, one per level of the walk, a level's reused once the walk has left
// that level.
#pragma once

#include <algorithm>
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
    std::vector<std::uint32_t>& positions = positions_at(level, children.size());
    order_positions(children, top_level, first, positions.data());
    return positions;
  }

  // Whether the folders of a run keep, among themselves, the order they
  // have in the whole run (ordered_folders). Not in the hash order, where
  // a child's place depends on how many siblings it has.
  bool orders_folders_alone() const { return order != SiblingOrder::hash; }

  // The folders of `children` alone (ChildIndex::Entry::is_folder), in the
  // order ordered() gives them, as positions of the index's entries, for
  // the walk's level `level`: for a listing of folders, which neither
  // lists nor descends into the rest. Only where orders_folders_alone().
  // Empty if the run holds no folder; valid until a run is next ordered
  // at that level. Throws std::bad_alloc.
  std::span<const std::uint32_t> ordered_folders(std::span<const ChildIndex::Entry> children, bool top_level,
                                                 std::uint32_t first, std::size_t level) {
    folders.clear();
    folder_positions.clear();
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (!children[i].is_folder()) continue;
      folders.push_back(children[i]);
      folder_positions.push_back(first + static_cast<std::uint32_t>(i));
    }
    std::vector<std::uint32_t>& positions = positions_at(level, folders.size());
    if (order == SiblingOrder::insertion || folders.size() < 2) {
      std::copy(folder_positions.begin(), folder_positions.end(), positions.begin());
    } else {
      // Sorted as a run of their own, then named by their place in `children`.
      sorter.order_positions(std::span<const ChildIndex::Entry>(folders), top_level, order, 0, positions.data());
      for (std::uint32_t& position : positions) position = folder_positions[position];
    }
    return positions;
  }

  // The children of `folder` in `index`, ordered as ordered() orders a
  // run, and valid as long; read from the order the index keeps, if it
  // keeps one (ChildIndex::kept_order).
  OrderedChildren children_of(const ChildIndex& index, NodeId folder, std::size_t level) {
    const std::span<const ChildIndex::Entry> run = index.children_of(folder);
    const std::size_t first = index.run_begin(folder);
    if (const std::uint32_t* kept = index.kept_order(order); kept != nullptr) {
      return {run, {kept + first, run.size()}, index.all_entries()};
    }
    return {run, ordered(run, folder == kRootId, static_cast<std::uint32_t>(first), level), index.all_entries()};
  }

  // The same, written to `positions` (SiblingSorter::order_positions).
  // Throws std::bad_alloc.
  void order_positions(std::span<const ChildIndex::Entry> children, bool top_level, std::uint32_t first,
                       std::uint32_t* positions) {
    sorter.order_positions(children, top_level, order, first, positions);
  }

 private:
  // The positions made for the walk's level `level`, sized for `count`.
  std::vector<std::uint32_t>& positions_at(std::size_t level, std::size_t count) {
    if (levels.size() <= level) levels.resize(level + 1);
    levels[level].resize(count);
    return levels[level];
  }

  SiblingOrder order;
  SiblingSorter sorter;
  std::vector<std::vector<std::uint32_t>> levels;  // the positions made, by level
  // ordered_folders()' scratch: the folders of a run, and their positions.
  std::vector<ChildIndex::Entry> folders;
  std::vector<std::uint32_t> folder_positions;
};

}  // namespace tovrin
