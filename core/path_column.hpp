// File: path_column.hpp
// PathColumn: paths one after another in one block of bytes, with where
// each one starts and ends, laid out as Arrow lays out a column of strings
// (so that an export shares its buffers instead of copying them). A
// listing is spelled into one, and its rows read back from it.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "byte_buffer.hpp"
#include "utf8.hpp"

namespace tovrin {

struct PathColumn {
  // No path yet: offsets32 holds the one offset 0.
  PathColumn() : offsets32(1, 0) {}
  PathColumn(PathColumn&&) = default;
  PathColumn& operator=(PathColumn&&) = default;

  // first_not_utf8 when every path is UTF-8.
  static constexpr std::size_t kAllUtf8 = SIZE_MAX;

  // The bytes of every path, one after the other.
  ByteBuffer data;
  // count + 1 offsets into `data`, path i spanning [i, i + 1): 32-bit ones
  // while the bytes allow them, 64-bit ones past 2 GiB. At least one of
  // the two is filled; an export that needs the other width adds it
  // (add_offsets32, add_offsets64), and then both are.
  std::vector<std::int32_t> offsets32;
  std::vector<std::int64_t> offsets64;
  std::size_t count = 0;
  // The first path that is not UTF-8, or kAllUtf8.
  std::size_t first_not_utf8 = kAllUtf8;

  std::size_t size() const { return count; }
  bool fits_32_bits() const { return data.size() <= INT32_MAX; }
  std::size_t begin_of(std::size_t i) const {
    return offsets32.empty() ? static_cast<std::size_t>(offsets64[i]) : static_cast<std::size_t>(offsets32[i]);
  }
  std::string_view path_at(std::size_t i) const {
    const std::size_t begin = begin_of(i);
    return {data.data() + begin, begin_of(i + 1) - begin};
  }

  // No path again, keeping the memory held, to be filled again without
  // asking the system for pages. Throws std::bad_alloc only for a column
  // that had no 32-bit offsets.
  void clear() {
    data.clear();
    offsets32.assign(1, 0);
    offsets64.clear();
    count = 0;
    first_not_utf8 = kAllUtf8;
  }

  // Room for the offsets of `paths` paths in all.
  void reserve(std::size_t paths);
  // Appends a path that comes after its parent's (a listing's order): only
  // `last`, its last component, is new, so only that is checked as UTF-8
  // (joining valid UTF-8 at '/' keeps it valid), and not at all when the
  // whole path is `ascii`. Throws std::bad_alloc, after which the column
  // is only fit to be freed.
  void append(std::string_view path, std::string_view last, bool ascii) {
    if (!ascii && first_not_utf8 == kAllUtf8 && !valid_utf8(last)) first_not_utf8 = count;
    data.append(path);
    push_end(data.size());
  }
  // Appends any path, checked whole.
  void append(std::string_view path) { append(path, path, false); }

  // The other width of offsets, for an export that needs it.
  void add_offsets32();
  void add_offsets64();

  // The paths at `rows`, in that order, as a new column. Throws
  // std::bad_alloc.
  PathColumn picked(std::span<const std::size_t> rows) const;

  // Appends the paths of `pieces` from `first` on, in order, copied over
  // up to `threads` threads, 2 MiB of the column's address at a time; each
  // piece's bytes are given back as soon as they are copied, so that the
  // peak stays near one copy. Throws
  // std::bad_alloc, after which the column is only fit to be freed.
  void append_pieces(std::vector<PathColumn>& pieces, std::size_t first, unsigned threads);

 private:
  // Where the next path ends: the offsets widen, once, past 2 GiB.
  void push_end(std::size_t end) {
    if (offsets64.empty() && end <= INT32_MAX) {
      offsets32.push_back(static_cast<std::int32_t>(end));
    } else {
      push_wide_end(end);
    }
    ++count;
  }
  void push_wide_end(std::size_t end);
  // For a column whose bytes are known to pass 2 GiB: 64-bit offsets from
  // the start, so as not to widen on the way.
  void start_wide();
};

}  // namespace tovrin
