// PathListing: the kept index, the order of each run, and counting.

#include "path_listing.hpp"

#include <algorithm>

namespace tovrin {

PathListing::PathListing(const PathTrie& trie, ListingOptions options)
    : trie(trie), index(trie.child_index()), options(options), paths(count()), runs(options.order) {}

std::size_t PathListing::count() const {
  if (options.whole()) return options.dirs_only ? index->folder_count() : trie.size();
  if (options.under == kNoNode) return 0;
  struct Run {
    std::span<const ChildIndex::Entry> entries;
    std::size_t depth;
  };
  std::vector<Run> stack;
  std::size_t counted = 0;
  if (options.under == kRootId) {
    stack.push_back({index->top_level(), 0});
  } else {
    const auto children = index->children_of(options.under);
    if (!options.dirs_only || !children.empty() || trie.marked_folder(options.under)) ++counted;
    if (options.max_depth >= 1) stack.push_back({children, 1});
  }
  while (!stack.empty()) {
    const Run run = stack.back();
    stack.pop_back();
    for (const ChildIndex::Entry& entry : run.entries) {
      if (!options.dirs_only || entry.is_folder()) ++counted;
      if (entry.has_children() && run.depth < options.max_depth) {
        stack.push_back({index->children(entry), run.depth + 1});
      }
    }
  }
  return counted;
}

std::string spell_node(const PathTrie& trie, NodeId id) {
  std::string path;
  for (const std::string_view key : trie.keys_of(id)) {
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(key);
  }
  return path;
}

}  // namespace tovrin
