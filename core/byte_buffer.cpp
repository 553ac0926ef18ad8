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
  // Left to small pages: a buffer is written once, from start to end, so
  // large pages would save no misses of the address cache, only faults.
  // Yet where the system backs memory only once it is first touched (a
  // virtual machine's host), faulting in a large page cost more than its
  // 512 small ones: marked for large pages, a 5M-path to_arrow() on one
  // thread took 2.4 times as long as its first call in a process, and 1.5
  // to 3 times as long after other large calls had given memory back.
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
