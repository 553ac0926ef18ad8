// File: byte_buffer.hpp
// ByteBuffer: bytes appended one run after another into one block. Unlike
// std::string it neither zero-fills what it reserves nor copies when it
// grows: a small block grows by realloc, a large one is a mapping of its
// own that grows by mremap, which moves pages instead of bytes, and goes
// back to the system whole when freed. (A large listing is spelled in
// pieces on several threads and then joined; the C heap would keep the
// pieces' freed memory in its arenas, adding their size again to the peak
// of every listing after.) Written here but for the growing: append() is
// called once a path by every listing, and must inline into its loop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace tovrin {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  // Moving hands the block over; the source is left empty.
  ByteBuffer(ByteBuffer&& other) noexcept
      : bytes(std::exchange(other.bytes, nullptr)),
        length(std::exchange(other.length, 0)),
        capacity(std::exchange(other.capacity, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      free_block();
      bytes = std::exchange(other.bytes, nullptr);
      length = std::exchange(other.length, 0);
      capacity = std::exchange(other.capacity, 0);
    }
    return *this;
  }
  ~ByteBuffer() { free_block(); }

  // Throws std::bad_alloc, and is then unchanged.
  void append(std::string_view more) {
    if (more.size() > capacity - length) {
      const std::size_t needed = length + more.size();
      grow(std::max(needed, capacity + capacity / 2));
    }
    // memcpy wants a valid pointer even for no bytes.
    if (!more.empty()) std::memcpy(bytes + length, more.data(), more.size());
    length += more.size();
  }

  // Room for `more` bytes at the end, to be written by the caller: their
  // place, valid until the buffer next grows. Throws std::bad_alloc.
  char* extend(std::size_t more) {
    if (more > capacity - length) grow(length + more);
    char* at = bytes + length;
    length += more;
    return at;
  }

  // Room for `total` bytes in all, so that appending up to them does not
  // grow the block. Throws std::bad_alloc, and is then unchanged.
  void reserve(std::size_t total) {
    if (total > capacity) grow(total);
  }
  // Empties the buffer and keeps its block, to be filled again without
  // asking the system for pages.
  void clear() noexcept { length = 0; }

  // Gives back every byte.
  void release() noexcept {
    free_block();
    bytes = nullptr;
    length = capacity = 0;
  }

  const char* data() const { return bytes; }
  std::size_t size() const { return length; }
  bool empty() const { return length == 0; }

 private:
  // From this capacity on, the block is a mapping of its own.
  static constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

  // Makes room for `total` bytes in all. Throws std::bad_alloc, and the
  // buffer is then unchanged.
  void grow(std::size_t total);
  void free_block() noexcept;

  char* bytes = nullptr;
  std::size_t length = 0;
  std::size_t capacity = 0;
};

}  // namespace tovrin
