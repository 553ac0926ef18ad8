// File: listing_cursor.hpp
// ListingCursor: the one pre-order traversal that every listing, count,
// write and walk goes through. It alone applies the rules of what they
// visit: where to start (`under`), how deep to go (`max_depth`), which
// nodes to leave out (`dirs_only`, with folder marks) and in which order
// siblings come. Callers only spell (or count) what it yields.
#pragma once

#include <cstddef>
#include <memory>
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

  // Reads `index`, which must be `trie`'s current one; the trie must not
  // change while the cursor is used. `spells`: whether the caller reads
  // each node's key (a count does not), so that the cursor loads keys
  // ahead. Throws std::bad_alloc (ordering the first run of siblings).
  ListingCursor(const PathTrie& trie, std::shared_ptr<const ChildIndex> index, ListingOptions options,
                bool spells = true)
      : index_(std::move(index)), options(options), runs(options.order), spells(spells) {
    if (trie.size() == 0 || options.under == kNoNode) return;
    if (options.under == kRootId) {
      const auto top_level = runs.ordered(index_->top_level(), true, 0);
      stack.push_back({top_level.data(), top_level.data() + top_level.size(), 0});
      return;
    }
    const auto children = index_->children_of(options.under);
    start_listed = !options.dirs_only || !children.empty() || trie.marked_folder(options.under);
    if (options.max_depth >= 1 && !children.empty()) {
      const auto run = runs.ordered(children, false, 0);
      stack.push_back({run.data(), run.data() + run.size(), 1});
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
        if (top.cursor->has_children()) __builtin_prefetch(index_->children(*top.cursor).data());
      }
      if (entry.has_children() && depth < options.max_depth) {
        const auto children = index_->children(entry);
        __builtin_prefetch(children.data());
        const auto run = runs.ordered(children, false, stack.size());
        // `top` may move as the stack grows: it is not used after this.
        stack.push_back({run.data(), run.data() + run.size(), depth + 1});
        step = {&entry, depth, true};
        return true;
      }
      if (options.dirs_only && !entry.is_folder()) continue;
      step = {&entry, depth, false};
      return true;
    }
    return false;
  }

  // Leaves out the children of the node the last step gave, which must
  // have `descends`: for a caller that could not handle that node.
  void skip_children() { stack.pop_back(); }

  const ChildIndex& index() const { return *index_; }

 private:
  // A run of siblings being visited.
  struct Frame {
    const ChildIndex::Entry* cursor;
    const ChildIndex::Entry* end;
    std::size_t depth;  // of the entries of this run
  };

  std::shared_ptr<const ChildIndex> index_;
  ListingOptions options;
  OrderedRuns runs;
  std::vector<Frame> stack;
  bool spells;
  bool start_listed = false;  // the start node of `under` comes first
};

}  // namespace tovrin
