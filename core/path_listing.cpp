// PathListing: counting a part of the trie, and spelling one node.

#include "path_listing.hpp"

namespace tovrin {

PathListing::PathListing(const PathTrie& trie, ListingOptions options)
    : trie(trie), index(trie.child_index()), options(options), paths(count()) {}

PathListing::PathListing(const PathTrie& trie, ListingOptions options, Uncounted)
    : trie(trie), index(trie.child_index()), options(options), paths(kUnknown) {}

PathListing::PathListing(const PathTrie& trie, ListingOptions options, Numbered)
    : trie(trie),
      index(trie.child_index()),
      options(options),
      paths(kUnknown),
      use(ListingCursor::Use::number) {}

std::size_t PathListing::count() const {
  if (options.whole()) return options.dirs_only ? index->folder_count() : trie.size();
  // The same visit as the listing's, in the order that costs nothing.
  ListingOptions unordered = options;
  unordered.order = SiblingOrder::insertion;
  return ListingCursor(trie, index, unordered, ListingCursor::Use::count).count_rest();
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
