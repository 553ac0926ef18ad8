// File: listing_cursor.hpp
// ListingCursor: the one pre-order traversal that every listing, count,
// write and walk goes through. It alone applies the rules of what they
// visit: where to start (`under`), how deep to go (`max_depth`), which
// nodes to leave out (`dirs_only`, with folder marks) and in which order
// siblings come. Callers only spell (or count) what it yields. next() is
// written here, as every listing's loop calls it once a path and must
// inline it; the rest is in listing_cursor.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "child_index.hpp"
#include "ordered_runs.hpp"
#include "path_trie.hpp"
#include "listing_options.hpp"
#include "sibling_order.hpp"

namespace tovrin {

class ListingCursor {
 public:
  // One visited node.
  struct Step {
    // The node's entry in the index, valid as long as the index; nullptr
    // for the node `under` names, which a caller spells from the trie
    // (ListingOptions::under).
    const ChildIndex::Entry* entry;
    // Where that entry lies in the index's entries (ChildIndex::all_entries,
    // whose node_numbers() name its node); kStart for the node `under`
    // names.
    std::size_t position;
    // As ListingOptions::max_depth counts it: the start node at 0, its
    // children at 1; for the whole trie, each top-level node at 0.
    std::size_t depth;
    // Whether the steps that follow are its children (a node at the depth
    // cut has children but is not descended into).
    bool descends;
  };

  static constexpr std::size_t kStart = SIZE_MAX;

  // What the caller does with the nodes.
  enum class Use {
    // Counts them (count_rest), reading no key.
    count,
    // Walks them lazily, and may stop at any time.
    walk,
    // Lists them all at once. A listing of every node of the trie in an
    // order the index does not keep yet writes each run's order, as it
    // reaches the run, into a new order for the index, and leaves it kept
    // there when it ends (ChildIndex::kept_order): it has reached every
    // run, and the next listing in that order only walks.
    list,
  };

  // Reads `index`, which must be `trie`'s current one; the trie must not
  // change while the cursor is used. Throws std::bad_alloc (ordering the
  // first run of siblings).
  ListingCursor(const PathTrie& trie, std::shared_ptr<const ChildIndex> index, ListingOptions options,
                Use use);

  // The next node, in `step`; false once every node is visited. Throws
  // std::bad_alloc while ordering a node's children: that node and its
  // subtree are then skipped, and the cursor can go on.
  bool next(Step& step) {
    if (start_listed) {
      start_listed = false;
      step = {nullptr, kStart, 0, !stack.empty()};
      return true;
    }
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.at == top.end) {
        stack.pop_back();
        continue;
      }
      // Stepped past first, so that a failure below skips the node instead
      // of failing on it forever.
      const std::size_t position = top.position(top.at++);
      const ChildIndex::Entry& entry = entries[position];
      const std::size_t depth = top.depth;
      // On input that was not sorted, keys and runs lie scattered: start
      // loading the next sibling's key and children while this node is
      // handled.
      if (top.positions != nullptr && top.at + kEntriesAhead < top.end) {
        // In an order of its own, a run's entries are read out of place:
        // ask for them a few steps ahead.
        __builtin_prefetch(entries + top.positions[top.at + kEntriesAhead]);
      }
      if (top.at != top.end) {
        const ChildIndex::Entry& following = entries[top.position(top.at)];
        if (spells) __builtin_prefetch(following.key);
        if (following.has_children()) __builtin_prefetch(entries + following.begin);
      }
      if (descends(entry, depth)) {
        // `top` may move as the stack grows: it is not used after this.
        push(entry.begin, entry.end, false, depth + 1);
        step = {&entry, position, depth, true};
        return true;
      }
      if (!listed(entry)) continue;
      step = {&entry, position, depth, false};
      return true;
    }
    if (filling) index->keep_order(options.order, std::move(filling));
    return false;
  }

  // How many steps are left, taking them all: a count needs no order and
  // no key, so runs are read where they lie, a run at a time.
  std::size_t count_rest();

  // Leaves out the children of the node the last step gave, which must
  // have `descends`: for a caller that could not handle that node.
  void skip_children() { stack.pop_back(); }

 private:
  static constexpr std::size_t kEntriesAhead = 4;

  // The two rules of what is visited below the start: a node's children
  // are, to the depth cut; a node not descended into is, unless only
  // folders are (a node descended into is a folder).
  bool descends(const ChildIndex::Entry& entry, std::size_t depth) const {
    return entry.has_children() && depth < options.max_depth;
  }
  bool listed(const ChildIndex::Entry& entry) const { return !options.dirs_only || entry.is_folder(); }
  // 1 if `entry` is visited, and its children left to count if it
  // descends.
  std::size_t count_one(const ChildIndex::Entry& entry, std::size_t depth);

  // A run of siblings being visited: the positions of its entries in the
  // index, in order, between `at` and `end`; through `positions` where it
  // is given (an order other than the run's own), else those themselves.
  struct Frame {
    const std::uint32_t* positions;
    std::size_t at;
    std::size_t end;
    std::size_t depth;  // of the entries of this run

    std::size_t position(std::size_t i) const { return positions != nullptr ? positions[i] : i; }
  };

  // Starts on the run of siblings between two offsets of the index, in
  // order: the kept order, an order being made, the insertion order, or
  // failing those one ordered at this level of the stack.
  void push(std::size_t begin, std::size_t end, bool top_level, std::size_t depth);

  std::shared_ptr<const ChildIndex> index;
  ListingOptions options;
  OrderedRuns runs;
  const ChildIndex::Entry* entries;  // the index's, runs in insertion order
  const std::uint32_t* kept;         // the chosen order, if the index keeps it
  std::unique_ptr<std::uint32_t[]> filling;  // the order being made, to be kept
  // A listing of folders that keeps no order leaves out the runs that
  // hold none, and orders and steps through only the folders of the rest
  // where the order allows (OrderedRuns::ordered_folders).
  bool skips_leaf_runs = false;
  std::vector<Frame> stack;
  bool spells;
  bool start_listed = false;  // the start node of `under` comes first
};

}  // namespace tovrin
