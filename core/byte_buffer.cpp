// ByteBuffer: growing a block, and giving it back.

#include "byte_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>

#include "large_pages.hpp"

namespace tovrin {

void ByteBuffer::grow(std::size_t total) {
  if (total < kMappedFrom) {
    void* grown = std::realloc(bytes, total);
    if (grown == nullptr) throw std::bad_alloc();
    bytes = static_cast<char*>(grown);
    capacity = total;
    return;
  }
  if (total > SIZE_MAX - kLargePage) throw std::bad_alloc();
  const std::size_t mapped = whole_pages(total);
  void* grown;
  if (capacity >= kMappedFrom) {
    grown = mremap(bytes, capacity, mapped, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
  } else {
    grown = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    if (length != 0) std::memcpy(grown, bytes, length);
    std::free(bytes);
  }
  // Only a hint (see large_pages.hpp): a listing's threads fill their
  // pieces at once, and large pages fault 512 times less.
  madvise(grown, mapped, MADV_HUGEPAGE);
  bytes = static_cast<char*>(grown);
  capacity = mapped;
}

void ByteBuffer::free_block() noexcept {
  if (capacity >= kMappedFrom) {
    munmap(bytes, capacity);
  } else {
    std::free(bytes);
  }
}

}  // namespace tovrin
