// File: listing_cursor.hpp
// ListingCursor: the one pre-order traversal that every listing, count,
// write and walk goes through. It alone applies the rules of what they
// visit: where to start (`under`), how deep to go (`max_depth`), which
// nodes to leave out (`dirs_only`, with folder marks) and in which order
// siblings come. Callers only spell (or count) what it yields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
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
    // The node's entry in the index, valid until the next call to next();
    // nullptr for the node `under` names, which a caller spells from the
    // trie (ListingOptions::under).
    const ChildIndex::Entry* entry;
    // As ListingOptions::max_depth counts it: the start node at 0, its
    // children at 1; for the whole trie, each top-level node at 0.
    std::size_t depth;
    // Whether the steps that follow are its children (a node at the depth
    // cut has children but is not descended into).
    bool descends;
  };

  // What the caller does with the nodes.
  enum class Use {
    // Counts them (count_rest), reading no key.
    count,
    // Walks them lazily, and may stop at any time.
    walk,
    // Lists them all at once. A listing of the whole trie in an order the
    // index does not keep yet writes each run's order, as it reaches the
    // run, into a new order for the index, and leaves it kept there when
    // it ends (ChildIndex::kept_order): it has reached every run, and the
    // next listing in that order only walks.
    list,
    // Lists them for a caller that needs their numbers: every step's entry
    // lies in the index's own array (ChildIndex::all_entries), never in a
    // copy, its position there naming the node (FolderTotals::node_at).
    // Runs in an order the index does not keep are ordered as positions,
    // kept as `list` keeps them for a whole listing; but a listing of
    // folders leaves out the runs that hold none, unordered, and keeps
    // nothing.
    number,
  };

  // Reads `index`, which must be `trie`'s current one; the trie must not
  // change while the cursor is used. Throws std::bad_alloc (ordering the
  // first run of siblings).
  ListingCursor(const PathTrie& trie, std::shared_ptr<const ChildIndex> index, ListingOptions options,
                Use use)
      : index_(std::move(index)),
        options(options),
        runs(options.order),
        entries(index_->all_entries()),
        kept(index_->kept_order(options.order)),
        spells(use != Use::count) {
    if (trie.size() == 0 || options.under == kNoNode) return;
    if (kept == nullptr && options.order != SiblingOrder::insertion &&
        ((use == Use::list && options.whole()) || use == Use::number)) {
      filling = index_->new_order();
      if (use == Use::number && !filling) throw std::bad_alloc();
      skips_leaf_runs = use == Use::number && options.dirs_only;
      keeps = options.whole() && !skips_leaf_runs;
    }
    const NodeId start = options.under;
    const std::size_t begin = index_->run_begin(start);
    const std::size_t end = index_->run_end(start);
    if (start == kRootId) {
      push(begin, end, true, 0);
      return;
    }
    start_listed = !options.dirs_only || begin != end || trie.marked_folder(start);
    if (options.max_depth >= 1 && begin != end) push(begin, end, false, 1);
  }

  // The next node, in `step`; false once every node is visited. Throws
  // std::bad_alloc while ordering a node's children: that node and its
  // subtree are then skipped, and the cursor can go on.
  bool next(Step& step) {
    if (start_listed) {
      start_listed = false;
      step = {nullptr, 0, !stack.empty()};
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
      const ChildIndex::Entry& entry = top.entry(top.at++);
      const std::size_t depth = top.depth;
      // On input that was not sorted, keys and runs lie scattered: start
      // loading the next sibling's key and children while this node is
      // handled.
      if (top.positions != nullptr && top.at + kEntriesAhead < top.end) {
        // In an order of its own, a run's entries are read out of place:
        // ask for them a few steps ahead.
        __builtin_prefetch(top.entries + top.positions[top.at + kEntriesAhead]);
      }
      if (top.at != top.end) {
        const ChildIndex::Entry& following = top.entry(top.at);
        if (spells) __builtin_prefetch(following.key);
        if (following.has_children()) __builtin_prefetch(entries + following.begin);
      }
      if (descends(entry, depth)) {
        // `top` may move as the stack grows: it is not used after this.
        push(entry.begin, entry.end, false, depth + 1);
        step = {&entry, depth, true};
        return true;
      }
      if (!listed(entry)) continue;
      step = {&entry, depth, false};
      return true;
    }
    if (filling && keeps) index_->keep_order(options.order, std::move(filling));
    return false;
  }

  // How many steps are left, taking them all: a count needs no order and
  // no key, so runs are read where they lie, a run at a time.
  std::size_t count_rest() {
    std::size_t counted = start_listed ? 1 : 0;
    start_listed = false;
    while (!stack.empty()) {
      const Frame run = stack.back();
      stack.pop_back();
      // Runs read in place (all a count in insertion order pushes) take a
      // loop of their own: through Frame::entry, a count took a tenth
      // longer.
      if (run.positions != nullptr) {
        for (std::size_t i = run.at; i < run.end; ++i) counted += count_one(run.entry(i), run.depth);
      } else {
        for (const ChildIndex::Entry* entry = run.entries + run.at; entry != run.entries + run.end; ++entry) {
          counted += count_one(*entry, run.depth);
        }
      }
    }
    return counted;
  }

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
  std::size_t count_one(const ChildIndex::Entry& entry, std::size_t depth) {
    if (descends(entry, depth)) {
      stack.push_back({entries, nullptr, entry.begin, entry.end, depth + 1});
      return 1;
    }
    return listed(entry) ? 1 : 0;
  }

  // A run of siblings being visited: its entries, in order through
  // `positions` where they are given.
  struct Frame {
    const ChildIndex::Entry* entries;
    const std::uint32_t* positions;
    std::size_t at;
    std::size_t end;
    std::size_t depth;  // of the entries of this run

    const ChildIndex::Entry& entry(std::size_t i) const {
      return positions != nullptr ? entries[positions[i]] : entries[i];
    }
  };

  // Starts on the run of siblings between two offsets of the index, in
  // order: the kept order, an order being made, the insertion order, or
  // failing those a copy ordered at this level of the stack.
  void push(std::size_t begin, std::size_t end, bool top_level, std::size_t depth) {
    if (skips_leaf_runs &&
        std::none_of(entries + begin, entries + end, [](const ChildIndex::Entry& entry) { return entry.is_folder(); })) {
      // Nothing in the run is listed, and nothing below it: most runs of a
      // listing of files are left unordered.
      return;
    }
    if (kept != nullptr) {
      stack.push_back({entries, kept, begin, end, depth});
      return;
    }
    if (filling) {
      const std::span<const ChildIndex::Entry> run(entries + begin, entries + end);
      runs.order_positions(run, top_level, static_cast<std::uint32_t>(begin), filling.get() + begin);
      stack.push_back({entries, filling.get(), begin, end, depth});
      return;
    }
    const auto run = runs.ordered({entries + begin, entries + end}, top_level, stack.size());
    stack.push_back({run.data(), nullptr, 0, run.size(), depth});
  }

  std::shared_ptr<const ChildIndex> index_;
  ListingOptions options;
  OrderedRuns runs;
  const ChildIndex::Entry* entries;  // the index's, runs in insertion order
  const std::uint32_t* kept;         // the chosen order, if the index keeps it
  std::unique_ptr<std::uint32_t[]> filling;  // the order being made
  bool keeps = false;                         // and whether to keep it
  bool skips_leaf_runs = false;
  std::vector<Frame> stack;
  bool spells;
  bool start_listed = false;  // the start node of `under` comes first
};

}  // namespace tovrin
