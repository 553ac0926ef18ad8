// PathTrieIterator: the lazy pre-order walk.

#include "path_trie_iterator.hpp"

#include <utility>

namespace tovrin {

PathTrieIterator::PathTrieIterator(const PathTrie& trie)
    : trie(&trie), expected_changes(trie.changes()) {
  const TrieNode& root = trie.root_node();
  if (root.children != nullptr && !root.children->empty()) {
    stack.push_back({root.children->begin(), root.children->end(), ResolvedPath::kRoot,
                     paths.mark()});
  }
}

PathTrieIterator::PathTrieIterator(PathTrieIterator&& other) noexcept
    : trie(other.trie),
      expected_changes(other.expected_changes),
      finished(other.finished),
      stack(std::move(other.stack)),
      paths(std::move(other.paths)) {
  other.stack.clear();
  other.finished = true;
}

std::optional<std::string_view> PathTrieIterator::next() {
  if (finished) return std::nullopt;
  // Before any node is touched: a change may have freed or re-linked them.
  if (trie->changes() != expected_changes) throw TrieChangedError();
  while (!stack.empty() && stack.back().cursor == stack.back().end) stack.pop_back();
  if (stack.empty()) {
    finished = true;
    paths.reset();
    return std::nullopt;
  }
  TraversalFrame& top = stack.back();
  // Step past the child first, so that a failure below skips it instead of
  // failing on it forever.
  const auto& [key, child] = *top.cursor++;
  paths.release_to(top.cells_mark);
  const ResolvedPath::Cell cell = paths.child(top.cell, key);
  const std::string_view path = paths.spell(cell);
  if (child.children != nullptr && !child.children->empty()) {
    stack.push_back({child.children->begin(), child.children->end(), cell, paths.mark()});
  }
  return path;
}

}  // namespace tovrin
