// File: path_records.hpp
// insert_records: inserts the paths of a buffer of separated records (a
// file listing, `find -print0` output) without making a string per path.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "path_batch.hpp"
#include "pause.hpp"
#include "path_trie.hpp"

namespace tovrin {

// How many paths a loop over many reads before it inserts them together:
// enough that splitting them over threads pays (each round splits its
// paths afresh, and a part's nodes that the trie holds already are looked
// up one by one when it is joined, so a large batch goes best in few
// rounds), few enough that their views take 64 MiB and a pause comes
// within a second or two.
inline constexpr std::size_t kPathsPerRound = std::size_t{1} << 22;

// Inserts every record of `data`: the runs of bytes between `separator`
// bytes. A final separator is optional, and an empty record adds nothing.
// Records are inserted kPathsPerRound at a time, over up to `threads`
// threads, and `pause()` is called after each round, so a caller can
// notice an interruption; whatever it or insert throws ends the loop with
// the rounds before it inserted.
template <typename Pause>
void insert_records(PathTrie& trie, std::string_view data, char separator, unsigned threads,
                    Pause&& pause) {
  const char* cursor = data.data();
  const char* const end = cursor + data.size();
  std::vector<std::string_view> round;
  while (cursor < end) {
    round.clear();
    while (cursor < end && round.size() < kPathsPerRound) {
      const void* found = std::memchr(cursor, separator, static_cast<std::size_t>(end - cursor));
      const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
      if (stop != cursor) round.emplace_back(cursor, static_cast<std::size_t>(stop - cursor));
      cursor = stop + 1;
    }
    insert_paths(trie, round.data(), round.size(), threads);
    // Whatever the pause runs finds every record before it inserted.
    if (cursor < end) pause();
  }
}

}  // namespace tovrin
