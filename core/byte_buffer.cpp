// ByteBuffer's growing: from the C heap while small, then in pages mapped
// for it alone.
//
// realloc moves the pages of a block that malloc mapped on its own, but
// which blocks it maps moves with what the process freed before (glibc
// raises its threshold up to 32 MiB as mapped blocks are freed): past it,
// a block grows by copying, and a listing of several threads, each
// growing its piece, measured twice as slow. Mapping every large block
// here keeps growing a matter of moving pages.

#include "byte_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tovrin {

#if defined(__linux__)

namespace {

// From this many bytes on, a block is mapped: below, growing by copying
// costs little.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
constexpr std::size_t kPage = 4096;

std::size_t whole_pages(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

}  // namespace

void ByteBuffer::grow(std::size_t total) {
  if (total < kMappedFrom) {
    void* grown = std::realloc(bytes, total);
    if (grown == nullptr) throw std::bad_alloc();
    bytes = static_cast<char*>(grown);
    capacity = total;
    return;
  }
  const std::size_t mapped = whole_pages(total);
  void* grown;
  if (capacity >= kMappedFrom) {
    grown = mremap(bytes, capacity, mapped, MREMAP_MAYMOVE);
  } else {
    grown = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown != MAP_FAILED) {
      if (length != 0) std::memcpy(grown, bytes, length);
      std::free(bytes);
    }
  }
  if (grown == MAP_FAILED) throw std::bad_alloc();
  bytes = static_cast<char*>(grown);
  capacity = mapped;
}

void ByteBuffer::release() noexcept {
  if (capacity >= kMappedFrom) {
    munmap(bytes, capacity);
  } else {
    std::free(bytes);
  }
  bytes = nullptr;
  length = capacity = 0;
}

#else

void ByteBuffer::grow(std::size_t total) {
  void* grown = std::realloc(bytes, total);
  if (grown == nullptr) throw std::bad_alloc();
  bytes = static_cast<char*>(grown);
  capacity = total;
}

void ByteBuffer::release() noexcept {
  std::free(bytes);
  bytes = nullptr;
  length = capacity = 0;
}

#endif

}  // namespace tovrin
