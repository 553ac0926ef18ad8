// File: ncdu_export.hpp
// write_ncdu_export(): a trie, or the part below one of its nodes, written
// as the JSON export file that ncdu (and gdu) import with -f: a folder is
// an array whose first item describes it, a file an object; each item's
// own size is its apparent size and its disk usage. Large exports are cut
// into parts that threads write at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "path_trie.hpp"

namespace tovrin {

// Writes the export of `trie` from `start` (kRootId for the whole trie),
// handing it to `put` in order, in blocks of about a megabyte. `metadata`:
// the JSON object the file's header carries (program, version, time),
// written as it is. The export's top folder is `start`, named by its whole
// path, or the single top-level folder; where there is no such folder (a
// trie with several top-level paths, or `start` a file), a folder named
// "." holds it all. Siblings come sorted. Parts are written by up to
// `threads` threads, never while `put` runs, so `put` may run code that
// reads the trie. The trie must not change meanwhile. Returns how many
// items were written ("." included). Throws std::bad_alloc, and what `put`
// throws.
std::size_t write_ncdu_export(const PathTrie& trie, NodeId start, std::string_view metadata, unsigned threads,
                              const std::function<void(std::string_view)>& put);

}  // namespace tovrin
