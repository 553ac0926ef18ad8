// File: ncdu_export.hpp
// NcduExport: a trie, or the part below one of its nodes, written as the
// JSON export file that ncdu (and gdu) import with -f: a folder is an
// array whose first item describes it, a file an object; each item's own
// size is its apparent size and its disk usage.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_index.hpp"
#include "listing_cursor.hpp"
#include "path_trie.hpp"

namespace tovrin {

class NcduExport {
 public:
  // `metadata`: the JSON object the file's header carries (program,
  // version, time), written as it is. `start`: the node whose subtree is
  // written (kRootId for the whole trie); the export's top folder is that
  // node, named by its whole path, or, where that is not one folder (a
  // trie with several top-level paths, or a file), a folder named "."
  // holding it all. The trie must not change while the export lives.
  // Throws std::bad_alloc.
  NcduExport(const PathTrie& trie, NodeId start, std::string metadata);

  // Appends the next part of the file to `block`, until it holds at least
  // `about` bytes or the file is whole; false once nothing is left. Throws
  // std::bad_alloc.
  bool next(std::string& block, std::size_t about);

  // How many items (files and folders, "." included) are written so far.
  std::size_t items() const { return written; }

 private:
  // Writes one item at `out`, which has room for it; returns its end.
  char* item(char* out, std::string_view name, NodeId node, bool folder);

  const PathTrie& trie;
  std::shared_ptr<const ChildIndex> index;
  const NodeId* numbers;
  NodeId start;
  std::string metadata;
  std::optional<ListingCursor> cursor;
  bool begun = false, ended = false;
  bool wrapped = false;  // in a folder named "."
  // How many folders are open, not counting ".".
  std::size_t open = 0;
  std::size_t written = 0;
};

}  // namespace tovrin
