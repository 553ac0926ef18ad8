// File: path_records.hpp
// insert_records: inserts the paths of a buffer of separated records (a
// file listing, `find -print0` output) without making a string per path.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "path_batch.hpp"
#include "pause.hpp"
#include "path_trie.hpp"

namespace tovrin {

// Inserts every record of `data`: the runs of bytes between `separator`
// bytes. A final separator is optional, and an empty record adds nothing.
// Calls `pause()` after every `kStepsBetweenPauses` records, so a caller
// can notice an interruption; whatever it or insert throws ends the loop
// with the records before it inserted.

template <typename Pause>
void insert_records(PathTrie& trie, std::string_view data, char separator, Pause&& pause) {
  const char* cursor = data.data();
  const char* const end = cursor + data.size();
  std::size_t until_pause = kStepsBetweenPauses;
  PathBatch batch(trie);
  while (cursor < end) {
    const void* found = std::memchr(cursor, separator, static_cast<std::size_t>(end - cursor));
    const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
    batch.add(std::string_view(cursor, static_cast<std::size_t>(stop - cursor)));
    cursor = stop + 1;
    if (--until_pause == 0) {
      // Whatever the pause runs finds every record before it inserted.
      batch.flush();
      pause();
      until_pause = kStepsBetweenPauses;
    }
  }
  batch.flush();
}

}  // namespace tovrin
