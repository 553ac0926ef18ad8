// Faulting in a fresh array's pages over threads.

#include "page_array.hpp"

#include <algorithm>

#include "thread_pool.hpp"

namespace tovrin {

void touch_pages(void* data, std::size_t bytes, unsigned threads) {
  // Below a few megabytes the faults cost less than waking the workers.
  constexpr std::size_t kPerThread = std::size_t{4} << 20;
  constexpr std::size_t kPage = 4096;
  if (data == nullptr || threads < 2 || bytes < 2 * kPerThread) return;
  const auto parts = static_cast<unsigned>(std::min<std::size_t>(threads, bytes / kPerThread));
  // Each part a whole number of pages, so that no page is faulted by two
  // threads at once.
  const std::size_t pages = (bytes + kPage - 1) / kPage;
  auto* begin = static_cast<volatile char*>(data);
  ThreadPool::shared().run(parts, [&](unsigned part) {
    const std::size_t from = pages * part / parts * kPage;
    const std::size_t to = std::min(bytes, pages * (part + 1) / parts * kPage);
    for (std::size_t at = from; at < to; at += kPage) begin[at] = 0;
  });
}

}  // namespace tovrin
