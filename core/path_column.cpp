// PathColumn: the offsets' one switch from 32 to 64 bits, picking rows,
// and joining pieces spelled apart.

#include "path_column.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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

void PathColumn::append_pieces(std::vector<PathColumn>& pieces, std::size_t first, unsigned threads) {
  std::size_t bytes = data.size();
  std::size_t paths = count;
  std::size_t not_utf8 = first_not_utf8;
  std::vector<std::size_t> first_byte(pieces.size());
  std::vector<std::size_t> first_path(pieces.size());
  for (std::size_t i = first; i < pieces.size(); ++i) {
    first_byte[i] = bytes;
    first_path[i] = paths;
    if (not_utf8 == kAllUtf8 && pieces[i].first_not_utf8 != kAllUtf8) not_utf8 = paths + pieces[i].first_not_utf8;
    bytes += pieces[i].data.size();
    paths += pieces[i].count;
  }
  // Past 2 GiB in all, the offsets so far widen, once, and only the wide
  // ones are kept up.
  const bool wide = !offsets64.empty() || bytes > INT32_MAX;
  if (wide) {
    add_offsets64();
    std::vector<std::int32_t>().swap(offsets32);
    offsets64.resize(paths + 1);
  } else {
    offsets32.resize(paths + 1);
  }
  const std::size_t before = data.size();
  char* const base = data.extend(bytes - before) - before;
  // The bytes are copied span by span of 2 MiB of address (what one page
  // table maps), each span by one thread, not piece by piece: pieces taken
  // by whichever thread came next had the pages of small pieces, side by
  // side, faulted in by several threads at once, which wait on one another
  // for the lock of the page table mapping them (a third of du()'s time on
  // 15 threads).
  constexpr std::uintptr_t kSpan = std::uintptr_t{2} << 20;
  const auto origin = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t start = origin + before;
  const std::uintptr_t end = origin + bytes;
  const std::uintptr_t first_span = start & ~(kSpan - 1);
  const std::size_t parts = end == start ? 1 : (((end - 1) & ~(kSpan - 1)) - first_span) / kSpan + 1;
  // Where each span's bytes begin in the column, and the end.
  std::vector<std::size_t> bounds(parts + 1, bytes);
  bounds[0] = before;
  for (std::size_t p = 1; p < parts; ++p) bounds[p] = first_span + p * kSpan - origin;
  // The span holding the byte at `offset` (the last, for the end).
  auto part_of = [&](std::size_t offset) {
    return static_cast<std::size_t>(std::upper_bound(bounds.begin() + 1, bounds.end() - 1, offset) -
                                    (bounds.begin() + 1));
  };
  // Piece i is copied in spans low[i] to high[i]; the last of them to be
  // done writes its offsets and gives its bytes back, so that the peak
  // stays near one copy.
  std::vector<std::size_t> low(pieces.size(), 0);
  std::vector<std::size_t> high(pieces.size(), 0);
  const std::unique_ptr<std::atomic<unsigned>[]> copying(new std::atomic<unsigned>[pieces.size()]);
  for (std::size_t i = first; i < pieces.size(); ++i) {
    const std::size_t size = pieces[i].data.size();
    low[i] = part_of(first_byte[i]);
    high[i] = size == 0 ? low[i] : part_of(first_byte[i] + size - 1);
    copying[i].store(static_cast<unsigned>(high[i] - low[i] + 1), std::memory_order_relaxed);
  }
  // Copies what falls in span `part` of each piece it holds.
  auto copy_span = [&](std::size_t part) {
    const std::size_t from = bounds[part];
    const std::size_t to = bounds[part + 1];
    auto i = static_cast<std::size_t>(std::lower_bound(high.begin() + first, high.end(), part) - high.begin());
    for (; i < pieces.size() && low[i] <= part; ++i) {
      PathColumn& piece = pieces[i];
      const std::size_t begin = std::max(from, first_byte[i]);
      const std::size_t stop = std::min(to, first_byte[i] + piece.data.size());
      if (begin < stop) std::memcpy(base + begin, piece.data.data() + (begin - first_byte[i]), stop - begin);
      if (copying[i].fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
      const std::size_t at = first_path[i];
      for (std::size_t k = 1; k <= piece.count; ++k) {
        const std::size_t path_end = first_byte[i] + piece.begin_of(k);
        if (wide) {
          offsets64[at + k] = static_cast<std::int64_t>(path_end);
        } else {
          offsets32[at + k] = static_cast<std::int32_t>(path_end);
        }
      }
      piece.data.release();
      std::vector<std::int32_t>().swap(piece.offsets32);
      std::vector<std::int64_t>().swap(piece.offsets64);
    }
  };
  ThreadPool::shared().run_each(static_cast<unsigned>(std::min<std::size_t>(threads, parts)), parts, copy_span);
  count = paths;
  first_not_utf8 = not_utf8;
}

}  // namespace tovrin
