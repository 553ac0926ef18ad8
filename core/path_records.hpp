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

// What reading a record did with it.
enum class Record { skipped, taken, ends_round };

// Reads the records of `data` (the runs of bytes between `separator`
// bytes; a final separator is optional) in rounds: `take(record)` is called
// for each, empty ones included, until kPathsPerRound are taken or one ends
// the round; then `insert()` inserts the round, and `pause()` follows every
// round but the last, so a caller can notice an interruption. Whatever
// they throw ends the loop with the rounds before it inserted.
template <typename Take, typename Insert, typename Pause>
void read_in_rounds(std::string_view data, char separator, Take&& take, Insert&& insert, Pause&& pause) {
  const char* cursor = data.data();
  const char* const end = cursor + data.size();
  while (cursor < end) {
    std::size_t taken = 0;
    while (cursor < end && taken < kPathsPerRound) {
      const void* found = std::memchr(cursor, separator, static_cast<std::size_t>(end - cursor));
      const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
      const Record read = take(std::string_view(cursor, static_cast<std::size_t>(stop - cursor)));
      cursor = stop + 1;
      if (read == Record::ends_round) break;
      if (read == Record::taken) ++taken;
    }
    insert();
    // Whatever the pause runs finds every record before it inserted.
    if (cursor < end) pause();
  }
}

// Inserts every record of `data`; an empty record adds nothing. Records
// are inserted kPathsPerRound at a time, over up to `threads` threads.
template <typename Pause>
void insert_records(PathTrie& trie, std::string_view data, char separator, unsigned threads,
                    Pause&& pause) {
  std::vector<std::string_view> round;
  read_in_rounds(
      data, separator,
      [&](std::string_view record) {
        if (record.empty()) return Record::skipped;
        round.push_back(record);
        return Record::taken;
      },
      [&] {
        insert_paths(trie, round.data(), round.size(), threads);
        round.clear();
      },
      pause);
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
// Throws BadSizedRecord for a record without a size or without a path,
// once the records before it are inserted. The path "." (where `find .`
// starts) is taken, and its size kept nowhere: no listing has a row for it.
template <typename Pause>
void insert_sized_records(PathTrie& trie, std::string_view data, char separator, unsigned threads,
                          Pause&& pause) {
  std::vector<std::string_view> round;
  std::vector<std::uint64_t> sizes;
  std::size_t record = 0;
  std::size_t bad = 0;
  read_in_rounds(
      data, separator,
      [&](std::string_view path) {
        ++record;
        if (path.empty()) return Record::skipped;
        std::uint64_t size;
        // A size with nothing after it names no path: nothing would take it.
        if (!take_size(path, size) || path.empty()) {
          bad = record;
          return Record::ends_round;
        }
        round.push_back(path);
        sizes.push_back(size);
        return Record::taken;
      },
      [&] {
        trie.insert_with_sizes(round.data(), sizes.data(), round.size(), threads);
        if (bad != 0) throw BadSizedRecord(bad);
        round.clear();
        sizes.clear();
      },
      pause);
}

}  // namespace tovrin
