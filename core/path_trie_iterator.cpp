// PathTrieIterator: the lazy pre-order walk.

#include "path_trie_iterator.hpp"

#include <utility>

namespace tovrin {

PathTrieIterator::PathTrieIterator(const PathTrie& trie, ListingOptions options)
    : trie(&trie), options(options), expected_changes(trie.changes()) {}

PathTrieIterator::PathTrieIterator(PathTrieIterator&& other) noexcept
    : trie(other.trie),
      options(other.options),
      expected_changes(other.expected_changes),
      started(other.started),
      finished(other.finished),
      index(std::move(other.index)),
      sorter(std::move(other.sorter)),
      stack(std::move(other.stack)),
      paths(std::move(other.paths)) {
  other.stack.clear();
  other.finished = true;
}

// Gathers the children at the first step, not when the walk is made: an
// iterator that is never advanced costs nothing.
void PathTrieIterator::start() {
  if (trie->size() != 0) {
    auto made = std::make_unique<ChildIndex>(*trie);
    const auto top_level = made->top_level();
    sorter.order(top_level, true, options.order);
    stack.push_back({top_level.data(), top_level.data() + top_level.size(), ResolvedPaths::kRoot,
                     paths.mark()});
    index = std::move(made);
  }
  started = true;
}

std::optional<std::string_view> PathTrieIterator::next() {
  if (finished) return std::nullopt;
  // Before any node is touched: a change may have freed or moved them.
  if (trie->changes() != expected_changes) throw TrieChangedError();
  if (!started) start();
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
    if (!entry.has_children()) {
      if (options.dirs_only && !entry.is_folder()) continue;
      return paths.spell_leaf(top.cell, entry.key_view());
    }
    const ResolvedPaths::Cell cell = paths.child(top.cell, entry.key_view());
    const std::string_view path = paths.spell(cell);
    const auto children = index->children(entry);
    sorter.order(children, false, options.order);
    stack.push_back({children.data(), children.data() + children.size(), cell, paths.mark()});
    return path;
  }
}

}  // namespace tovrin
