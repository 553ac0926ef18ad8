// File: path_records.hpp
// insert_records: inserts the paths of a buffer of separated records (a
// file listing, `find -print0` output) without making a string per path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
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

// A record of sized input that does not start with a size and a tab.
class BadSizedRecord : public std::invalid_argument {
 public:
  explicit BadSizedRecord(std::size_t record)
      : std::invalid_argument("record " + std::to_string(record) + " does not start with a size and a tab"),
        record(record) {}
  // Counted from 1, empty records included: the line number of a listing.
  std::size_t record;
};

// Reads the size that starts `record` (decimal digits, at most 2^64 - 1,
// then a tab) and leaves the path after it; false if there is none.
inline bool take_size(std::string_view& record, std::uint64_t& size) {
  std::size_t i = 0;
  size = 0;
  while (i < record.size() && record[i] >= '0' && record[i] <= '9') {
    if (__builtin_mul_overflow(size, 10, &size) ||
        __builtin_add_overflow(size, static_cast<std::uint64_t>(record[i] - '0'), &size)) {
      return false;
    }
    ++i;
  }
  if (i == 0 || i == record.size() || record[i] != '\t') return false;
  record.remove_prefix(i + 1);
  return true;
}

// insert_records for records of a size, a tab and a path (what
// `find -printf '%s\t%p\n'` writes): each path's node takes its size.
// Throws BadSizedRecord for a record without a size, once the records
// before it are inserted.
template <typename Pause>
void insert_sized_records(PathTrie& trie, std::string_view data, char separator, unsigned threads,
                          Pause&& pause) {
  const char* cursor = data.data();
  const char* const end = cursor + data.size();
  std::vector<std::string_view> round;
  std::vector<std::uint64_t> sizes;
  std::size_t record = 0;
  while (cursor < end) {
    round.clear();
    sizes.clear();
    std::size_t bad = 0;
    while (cursor < end && round.size() < kPathsPerRound) {
      const void* found = std::memchr(cursor, separator, static_cast<std::size_t>(end - cursor));
      const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
      ++record;
      std::string_view path(cursor, static_cast<std::size_t>(stop - cursor));
      cursor = stop + 1;
      if (path.empty()) continue;
      std::uint64_t size;
      if (!take_size(path, size)) {
        bad = record;
        break;
      }
      round.push_back(path);
      sizes.push_back(size);
    }
    trie.insert_with_sizes(round.data(), sizes.data(), round.size(), threads);
    if (bad != 0) throw BadSizedRecord(bad);
    // Whatever the pause runs finds every record before it inserted.
    if (cursor < end) pause();
  }
}

}  // namespace tovrin
