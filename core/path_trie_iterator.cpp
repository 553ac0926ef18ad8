// PathTrieIterator: the lazy pre-order walk.

#include "path_trie_iterator.hpp"

#include <utility>

namespace tovrin {

PathTrieIterator::PathTrieIterator(const PathTrie& trie, ListingOptions options)
    : trie(&trie), options(options), expected_changes(trie.changes(options.dirs_only)) {}

PathTrieIterator::PathTrieIterator(PathTrieIterator&& other) noexcept
    : trie(other.trie),
      options(other.options),
      expected_changes(other.expected_changes),
      started(other.started),
      finished(other.finished),
      cursor(std::move(other.cursor)),
      levels(std::move(other.levels)),
      paths(std::move(other.paths)),
      start_cell(other.start_cell) {
  other.cursor.reset();
  other.finished = true;
}

// Takes the children at the first step, not when the walk is made: an
// iterator that is never advanced costs nothing.
void PathTrieIterator::start() {
  cursor.reset();
  levels.clear();
  paths.reset();
  if (trie->size() == 0 || options.under == kNoNode) {
    started = true;
    return;
  }
  ListingCursor placed(*trie, trie->child_index(), options, ListingCursor::Use::walk);
  if (options.under == kRootId) {
    levels.push_back({ResolvedPaths::kRoot, paths.mark()});
  } else {
    // The resolved path of the start node, from its ancestors' keys.
    ResolvedPaths::Cell cell = ResolvedPaths::kRoot;
    for (const std::string_view key : trie->keys_of(options.under)) cell = paths.child(cell, key);
    levels.resize(2, Level{cell, paths.mark()});
    start_cell = cell;
  }
  cursor.emplace(std::move(placed));
  started = true;
}

std::optional<std::string_view> PathTrieIterator::next() {
  if (finished) return std::nullopt;
  // Before any node is touched: a change may have freed or moved them.
  if (trie->changes(options.dirs_only) != expected_changes) throw TrieChangedError();
  if (!started) start();
  ListingCursor::Step step;
  if (!cursor || !cursor->next(step)) {
    finished = true;
    cursor.reset();
    levels.clear();
    paths.reset();
    return std::nullopt;
  }
  if (step.entry == nullptr) return paths.spell(start_cell);
  const Level level = levels[step.depth];
  paths.release_to(level.cells_mark);
  if (!step.descends) return paths.spell_leaf(level.parent, step.entry->key_view());
  try {
    const ResolvedPaths::Cell cell = paths.child(level.parent, step.entry->key_view());
    const Level below{cell, paths.mark()};
    levels.resize(step.depth + 1);  // the levels below were earlier nodes'
    levels.push_back(below);
    return paths.spell(cell);
  } catch (...) {
    // The node cannot be named: its subtree goes with it.
    cursor->skip_children();
    throw;
  }
}

}  // namespace tovrin
