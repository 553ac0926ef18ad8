// PathColumn: the offsets' one switch from 32 to 64 bits, picking rows,
// and joining pieces spelled apart.

#include "path_column.hpp"

#include <atomic>
#include <cstring>

#include "thread_pool.hpp"

namespace tovrin {

void PathColumn::reserve(std::size_t paths) {
  if (offsets64.empty()) {
    offsets32.reserve(paths + 1);
  } else {
    offsets64.reserve(paths + 1);
  }
}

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
  if (bytes > INT32_MAX) out.start_wide();
  out.reserve(rows.size());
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
  std::atomic<std::size_t> next{first};
  ThreadPool::shared().run(threads, [&](unsigned) {
    for (std::size_t i; (i = next.fetch_add(1)) < pieces.size();) {
      PathColumn& piece = pieces[i];
      if (!piece.data.empty()) std::memcpy(base + first_byte[i], piece.data.data(), piece.data.size());
      const std::size_t start = first_byte[i];
      const std::size_t at = first_path[i];
      for (std::size_t k = 1; k <= piece.count; ++k) {
        const std::size_t end = start + piece.begin_of(k);
        if (wide) {
          offsets64[at + k] = static_cast<std::int64_t>(end);
        } else {
          offsets32[at + k] = static_cast<std::int32_t>(end);
        }
      }
      piece.data.release();
      std::vector<std::int32_t>().swap(piece.offsets32);
      std::vector<std::int64_t>().swap(piece.offsets64);
    }
  });
  count = paths;
  first_not_utf8 = not_utf8;
}

}  // namespace tovrin
