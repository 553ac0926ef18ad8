// File: zeroed_words.hpp
// ZeroedWords: an array of 64-bit words, all zero until written, that grows
// without copying or clearing what it adds. A trie's sizes grow with every
// batch; grown as a std::vector, each growth copied every size and then
// cleared the new ones, on one thread, while the batch's other threads
// waited. Large, the words live in a mapping of their own, which the
// system grows by moving its pages (and hands out zeroed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tovrin {

class ZeroedWords {
 public:
  ZeroedWords() = default;
  ZeroedWords(const ZeroedWords&) = delete;
  ZeroedWords& operator=(const ZeroedWords&) = delete;
  ZeroedWords(ZeroedWords&& other) noexcept
      : words(std::exchange(other.words, nullptr)),
        count(std::exchange(other.count, 0)),
        room(std::exchange(other.room, 0)) {}
  ZeroedWords& operator=(ZeroedWords&& other) noexcept {
    if (this != &other) {
      release();
      words = std::exchange(other.words, nullptr);
      count = std::exchange(other.count, 0);
      room = std::exchange(other.room, 0);
    }
    return *this;
  }
  ~ZeroedWords() { release(); }

  std::size_t size() const { return count; }
  std::size_t capacity() const { return room; }
  std::uint64_t& operator[](std::size_t i) { return words[i]; }
  std::uint64_t operator[](std::size_t i) const { return words[i]; }

  // Makes the array `wanted` words long if it is shorter, the new words
  // zero (the caller picks how far ahead it grows). Throws std::bad_alloc
  // and is then unchanged.
  void grow(std::size_t wanted);

 private:
  void release() noexcept;

  // Every word past `count` and below `room` is zero.
  std::uint64_t* words = nullptr;
  std::size_t count = 0;
  std::size_t room = 0;
};

}  // namespace tovrin
