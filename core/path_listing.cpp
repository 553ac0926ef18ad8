// PathListing: counting a part of the trie, spelling one node, and the
// names of one folder's children.

#include "path_listing.hpp"

#include "ordered_runs.hpp"

namespace tovrin {

// The index is taken before the count, so a count that needs it gets the one the trie has kept.
PathListing::PathListing(const PathTrie& trie, ListingOptions options)
    : trie(trie), index(trie.child_index()), options(options), paths(count(trie, options)) {}

PathListing::PathListing(const PathTrie& trie, ListingOptions options, Uncounted)
    : trie(trie), index(trie.child_index()), options(options), paths(kUnknown) {}

// An empty listing makes no cursor, so each further next() comes back here and gets false again.
// An uncounted one holds kUnknown, not 0, and goes on to the cursor.
bool PathListing::start() {
  if (paths == 0) return false;
  cursor.emplace(trie, index, options, ListingCursor::Use::list);
  // Depth 0 starts from an empty prefix, which counts as ASCII, so a top-level key alone decides
  // for its path.
  levels.assign(1, Level{0, true});
  return true;
}

std::size_t PathListing::count(const PathTrie& trie, const ListingOptions& options) {
  if (options.whole() && !options.dirs_only) return trie.size();
  const std::shared_ptr<const ChildIndex> index = trie.child_index();
  if (options.whole()) return index->folder_count();
  // The same visit as the listing's, in the order that costs nothing.
  ListingOptions unordered = options;
  unordered.order = SiblingOrder::insertion;
  return ListingCursor(trie, index, unordered, ListingCursor::Use::count).count_rest();
}

// The separator is left out after a '/', so "/", "a", "b" give "/a/b" and "a", "b" give "a/b". The
// root has no keys and gives an empty string.
std::string spell_node(const PathTrie& trie, NodeId id) {
  std::string path;
  for (const std::string_view key : trie.keys_of(id)) {
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(key);
  }
  return path;
}

std::vector<std::string_view> child_names(const PathTrie& trie, NodeId node, SiblingOrder order) {
  const std::shared_ptr<const ChildIndex> index = trie.child_index();
  OrderedRuns runs(order);
  const OrderedChildren children = runs.children_of(*index, node, 0);
  std::vector<std::string_view> names;
  names.reserve(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) names.push_back(children[i].key_view());
  return names;
}

std::vector<std::string> get_all_unique_paths(const PathTrie& trie, ListingOptions options) {
  std::vector<std::string> paths;
  PathListing listing(trie, options);
  // Copied, as the view lasts only until the next call.
  for (ListedPath listed; listing.next(listed);) paths.emplace_back(listed.path);
  return paths;
}

}  // namespace tovrin
