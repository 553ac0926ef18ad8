// PathTrieIterator: the lazy pre-order walk.

#include "path_trie_iterator.hpp"

#include <utility>

namespace tovrin {

PathTrieIterator::PathTrieIterator(const PathTrie& trie, ListingOptions options)
    : trie(&trie), options(options), expected_changes(trie.changes(options.dirs_only)), runs(options.order) {}

PathTrieIterator::PathTrieIterator(PathTrieIterator&& other) noexcept
    : trie(other.trie),
      options(other.options),
      expected_changes(other.expected_changes),
      started(other.started),
      finished(other.finished),
      index(std::move(other.index)),
      runs(std::move(other.runs)),
      stack(std::move(other.stack)),
      paths(std::move(other.paths)),
      start_cell(other.start_cell) {
  other.stack.clear();
  other.finished = true;
}

// Takes the children at the first step, not when the walk is made: an
// iterator that is never advanced costs nothing.
// A failure here leaves the walk unstarted, to start afresh at the next step.
bool PathTrieIterator::start() {
  if (trie->size() == 0 || options.under == kNoNode) {
    started = true;
    return false;
  }
  stack.clear();
  paths.reset();
  auto taken = trie->child_index();
  if (options.under == kRootId) {
    const auto top_level = runs.ordered(taken->top_level(), true, 0);
    stack.push_back({top_level.data(), top_level.data() + top_level.size(), ResolvedPaths::kRoot,
                     paths.mark(), 0});
    index = std::move(taken);
    started = true;
    return false;
  }
  // The resolved path of the start node, from its ancestors' keys.
  ResolvedPaths::Cell cell = ResolvedPaths::kRoot;
  for (const std::string_view key : trie->keys_of(options.under)) cell = paths.child(cell, key);
  const auto children = taken->children_of(options.under);
  if (options.max_depth >= 1 && !children.empty()) {
    const auto run = runs.ordered(children, false, 0);
    stack.push_back({run.data(), run.data() + run.size(), cell, paths.mark(), 1});
  }
  index = std::move(taken);
  start_cell = cell;
  started = true;
  return !options.dirs_only || !children.empty() || trie->marked_folder(options.under);
}

std::optional<std::string_view> PathTrieIterator::next() {
  if (finished) return std::nullopt;
  // Before any node is touched: a change may have freed or moved them.
  if (trie->changes(options.dirs_only) != expected_changes) throw TrieChangedError();
  if (!started && start()) return paths.spell(start_cell);
  while (true) {
    while (!stack.empty() && stack.back().cursor == stack.back().end) stack.pop_back();
    if (stack.empty()) {
      finished = true;
      index.reset();
      paths.reset();
      return std::nullopt;
    }
    TraversalFrame& top = stack.back();
    // Step past the child first, so that a failure below skips it instead of
    // failing on it forever.
    const ChildIndex::Entry& entry = *top.cursor++;
    paths.release_to(top.cells_mark);
    if (!entry.has_children() || top.depth >= options.max_depth) {
      if (options.dirs_only && !entry.is_folder()) continue;
      return paths.spell_leaf(top.cell, entry.key_view());
    }
    const std::size_t depth = top.depth + 1;
    const ResolvedPaths::Cell cell = paths.child(top.cell, entry.key_view());
    const std::string_view path = paths.spell(cell);
    const auto run = runs.ordered(index->children(entry), false, stack.size());
    stack.push_back({run.data(), run.data() + run.size(), cell, paths.mark(), depth});
    return path;
  }
}

}  // namespace tovrin
