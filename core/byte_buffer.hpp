// File: byte_buffer.hpp
// ByteBuffer: bytes appended one run after another into one block of the C
// heap. Unlike std::string it neither zero-fills what it reserves nor
// copies when it grows: a large block grows by realloc, which moves pages
// instead of bytes when the C library maps it apart. Written whole here:
// append() is called once a path by every listing, and must inline into
// its loop.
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
      std::free(bytes);
      bytes = std::exchange(other.bytes, nullptr);
      length = std::exchange(other.length, 0);
      capacity = std::exchange(other.capacity, 0);
    }
    return *this;
  }
  ~ByteBuffer() { std::free(bytes); }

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

  // Gives back every byte.
  void release() noexcept {
    std::free(bytes);
    bytes = nullptr;
    length = capacity = 0;
  }

  const char* data() const { return bytes; }
  std::size_t size() const { return length; }
  bool empty() const { return length == 0; }

 private:
  // Makes room for `total` bytes in all. Throws std::bad_alloc.
  void grow(std::size_t total) {
    void* grown = std::realloc(bytes, total);
    if (grown == nullptr) throw std::bad_alloc();
    bytes = static_cast<char*>(grown);
    capacity = total;
  }

  char* bytes = nullptr;
  std::size_t length = 0;
  std::size_t capacity = 0;
};

}  // namespace tovrin
