// Large arrays in mappings of their own, marked for 2 MiB pages.

#include "large_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace tovrin {
std::size_t whole_pages(std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  return (bytes + kPage - 1) & ~(kPage - 1);
}

void* allocate_pages(std::size_t bytes, bool zeroed) {
  if (bytes < kLargePage) {
    void* small = zeroed ? std::calloc(bytes == 0 ? 1 : bytes, 1) : std::malloc(bytes == 0 ? 1 : bytes);
    if (small == nullptr) throw std::bad_alloc();
    return small;
  }
  if (bytes > SIZE_MAX - 2 * kLargePage) throw std::bad_alloc();
  // Map a large page more than needed and keep the part that starts on a
  // large page's boundary: the system can only give large pages to whole,
  // aligned stretches of a mapping. The tail past the last whole large
  // page stays in small pages, so no more is ever touched than asked for.
  const std::size_t length = whole_pages(bytes);
  void* mapped = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kLargePage - 1) & ~std::uintptr_t{kLargePage - 1};
  if (aligned > start) munmap(mapped, aligned - start);
  const std::uintptr_t end = start + length + kLargePage;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  // Only a hint: where the system keeps large pages for no one (or has
  // none to give), the mapping simply stays in small pages.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void free_pages(void* data, std::size_t bytes) noexcept {
  if (data == nullptr) return;
  if (bytes < kLargePage) {
    std::free(data);
    return;
  }
  munmap(data, whole_pages(bytes));
}

}  // namespace tovrin
