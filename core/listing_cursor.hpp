// File: listing_cursor.hpp
// ListingCursor: the one pre-order traversal that every listing, count,
// write and walk goes through. It alone applies the rules of what they
// visit: where to start (`under`), how deep to go (`max_depth`), which
// nodes to leave out (`dirs_only`, with folder marks) and in which order
// siblings come. Callers only spell (or count) what it yields.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "child_index.hpp"
#include "ordered_runs.hpp"
#include "path_trie.hpp"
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
    // Counts them: reads no key.
    count,
    // Walks them lazily, and may stop at any time.
    walk,
    // Lists them all at once. A listing of the whole trie in an order the
    // index does not keep orders each run where it lies in a copy of the
    // index's entries, and leaves that copy kept with the index when it
    // ends (ChildIndex::kept_in_order): it orders every run, and the next
    // listing in that order only walks.
    list,
  };

  // Reads `index`, which must be `trie`'s current one; the trie must not
  // change while the cursor is used. Throws std::bad_alloc (ordering the
  // first run of siblings).
  ListingCursor(const PathTrie& trie, std::shared_ptr<const ChildIndex> index, ListingOptions options,
                Use use)
      : index_(std::move(index)),
        options(options),
        runs(options.order),
        inserted(index_->kept_in_order(SiblingOrder::insertion)),
        kept(index_->kept_in_order(options.order)),
        spells(use != Use::count) {
    if (trie.size() == 0 || options.under == kNoNode) return;
    if (use == Use::list && kept == nullptr && options.whole()) filling = index_->copy_entries();
    const NodeId start = options.under;
    const std::size_t begin = index_->run_begin(start);
    const std::size_t end = index_->run_end(start);
    if (start == kRootId) {
      const auto top_level = run(begin, end, true, 0);
      stack.push_back({top_level.data(), top_level.data() + top_level.size(), 0});
      return;
    }
    start_listed = !options.dirs_only || begin != end || trie.marked_folder(start);
    if (options.max_depth >= 1 && begin != end) {
      const auto children = run(begin, end, false, 0);
      stack.push_back({children.data(), children.data() + children.size(), 1});
    }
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
      if (top.cursor == top.end) {
        stack.pop_back();
        continue;
      }
      // Stepped past first, so that a failure below skips the node instead
      // of failing on it forever.
      const ChildIndex::Entry& entry = *top.cursor++;
      const std::size_t depth = top.depth;
      // On input that was not sorted, keys and runs lie scattered: start
      // loading the next sibling's key and children while this node is
      // handled.
      if (top.cursor != top.end) {
        if (spells) __builtin_prefetch(top.cursor->key);
        if (top.cursor->has_children()) __builtin_prefetch(layout() + top.cursor->begin);
      }
      if (entry.has_children() && depth < options.max_depth) {
        const auto children = run(entry.begin, entry.end, false, stack.size());
        // `top` may move as the stack grows: it is not used after this.
        stack.push_back({children.data(), children.data() + children.size(), depth + 1});
        step = {&entry, depth, true};
        return true;
      }
      if (options.dirs_only && !entry.is_folder()) continue;
      step = {&entry, depth, false};
      return true;
    }
    if (filling) index_->keep_order(options.order, std::move(filling));
    return false;
  }

  // Leaves out the children of the node the last step gave, which must
  // have `descends`: for a caller that could not handle that node.
  void skip_children() { stack.pop_back(); }

  const ChildIndex& index() const { return *index_; }

 private:
  // The run of siblings between two offsets of the index, in order: from
  // the index's kept order, or ordered into the copy of `level`.
  std::span<const ChildIndex::Entry> run(std::size_t begin, std::size_t end, bool top_level,
                                         std::size_t level) {
    if (kept != nullptr) return {kept + begin, kept + end};
    if (filling) {
      const std::span<ChildIndex::Entry> run(filling.get() + begin, filling.get() + end);
      runs.order_in_place(run, top_level);
      return run;
    }
    return runs.ordered({inserted + begin, inserted + end}, top_level, level);
  }
  // Where the runs the cursor reads lie.
  const ChildIndex::Entry* layout() const {
    return kept != nullptr ? kept : filling ? filling.get() : inserted;
  }

  // A run of siblings being visited.
  struct Frame {
    const ChildIndex::Entry* cursor;
    const ChildIndex::Entry* end;
    std::size_t depth;  // of the entries of this run
  };

  std::shared_ptr<const ChildIndex> index_;
  ListingOptions options;
  OrderedRuns runs;
  const ChildIndex::Entry* inserted;  // the index's entries
  const ChildIndex::Entry* kept;      // in the chosen order, if the index keeps it
  std::unique_ptr<ChildIndex::Entry[]> filling;  // the order being made (Use::list)
  std::vector<Frame> stack;
  bool spells;
  bool start_listed = false;  // the start node of `under` comes first
};

}  // namespace tovrin
