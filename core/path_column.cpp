// PathColumn: the offsets' one switch from 32 to 64 bits, picking rows,
// and joining pieces spelled apart.

#include "path_column.hpp"

#include <atomic>
#include <cstring>

#include "thread_pool.hpp"

namespace tovrin {

// One slot more than there are paths, as the leading 0 takes one: 3 paths need 4 offsets. Only the
// width in use gets the room, so picked() calls start_wide() before this.
void PathColumn::reserve(std::size_t paths) {
  if (offsets64.empty()) {
    offsets32.reserve(paths + 1);
  } else {
    offsets64.reserve(paths + 1);
  }
}

// The narrow offsets must go once they are copied: begin_of() reads offsets32 whenever it is not
// empty, and would look there for paths that only offsets64 covers.
void PathColumn::push_wide_end(std::size_t end) {
  if (offsets64.empty()) {
    // Past 2 GiB: widened once, keeping the room reserved for the rest.
    offsets64.reserve(offsets32.capacity());
    offsets64.assign(offsets32.begin(), offsets32.end());
    std::vector<std::int32_t>().swap(offsets32);
  }
  offsets64.push_back(static_cast<std::int64_t>(end));
}

void PathColumn::start_wide() {
  std::vector<std::int32_t>().swap(offsets32);
  offsets64.assign(1, 0);
}

void PathColumn::add_offsets32() {
  if (offsets32.empty()) offsets32.assign(offsets64.begin(), offsets64.end());
}

void PathColumn::add_offsets64() {
  if (offsets64.empty()) offsets64.assign(offsets32.begin(), offsets32.end());
}

PathColumn PathColumn::picked(std::span<const std::size_t> rows) const {
  PathColumn out;
  std::size_t bytes = 0;
  for (const std::size_t row : rows) bytes += path_at(row).size();
  // The bytes are summed before the first append, a row given twice counting twice, so that the
  // width is settled while the column is still empty.
  if (bytes > INT32_MAX) out.start_wide();
  out.reserve(rows.size());
  // Checked whole, as a row may be picked without its parent; first_not_utf8 then counts in the
  // new column's rows.
  for (const std::size_t row : rows) out.append(path_at(row));
  return out;
}

PathColumn PathColumn::joined(std::vector<PathColumn>& pieces, unsigned threads) {
  PathColumn out;
  std::size_t bytes = 0;
  std::size_t count = 0;
  std::vector<std::size_t> first_byte(pieces.size());
  std::vector<std::size_t> first_path(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    first_byte[i] = bytes;
    first_path[i] = count;
    // Only the first piece with such a path matters, its index moved past the paths before it:
    // after a piece of 3 paths, index 2 becomes 5.
    if (out.first_not_utf8 == kAllUtf8 && pieces[i].first_not_utf8 != kAllUtf8) {
      out.first_not_utf8 = count + pieces[i].first_not_utf8;
    }
    bytes += pieces[i].data.size();
    count += pieces[i].count;
  }
  const bool wide = bytes > INT32_MAX;
  if (wide) {
    out.start_wide();
    out.offsets64.resize(count + 1);
  } else {
    out.offsets32.resize(count + 1);
  }
  char* data = out.data.extend(bytes);
  std::atomic<std::size_t> next{0};
  ThreadPool::shared().run(threads, [&](unsigned) {
    // Each piece goes to one thread, which writes only that piece's range of bytes and offsets, so
    // the threads need no lock.
    for (std::size_t i; (i = next.fetch_add(1)) < pieces.size();) {
      PathColumn& piece = pieces[i];
      if (!piece.data.empty()) std::memcpy(data + first_byte[i], piece.data.data(), piece.data.size());
      const std::size_t base = first_byte[i];
      const std::size_t at = first_path[i];
      // From 1, as a piece's offset 0 is the end of the piece before. With base 10 and at 3, piece
      // offsets 0, 4, 9 put 14 and 19 in slots 4 and 5.
      for (std::size_t k = 1; k <= piece.count; ++k) {
        const std::size_t end = base + piece.begin_of(k);
        if (wide) {
          out.offsets64[at + k] = static_cast<std::int64_t>(end);
        } else {
          out.offsets32[at + k] = static_cast<std::int32_t>(end);
        }
      }
      piece.data.release();
      std::vector<std::int32_t>().swap(piece.offsets32);
      std::vector<std::int64_t>().swap(piece.offsets64);
    }
  });
  out.count = count;
  return out;
}

}  // namespace tovrin
