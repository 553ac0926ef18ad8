// File: page_array.hpp
// PageArray: a large array, made at once and never grown, zeroed, whose
// pages threads touch first between them. An index or a table of totals
// over every node of a large trie is hundreds of megabytes of fresh
// memory: left to the one thread that fills it, most of its making is that
// thread's page faults and the system clearing each page it faults in.
// Its pages stay small: on a virtual machine whose memory the host backs
// only once touched, the first touch of a large page took longer than that
// of its 512 small ones (a first sorted listing of 10M paths on one thread
// took 1.65 times as long).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace tovrin {

// Faults in the pages of [data, data + bytes), which are all zero, on up to
// `threads` threads, each page touched by writing the zero it holds. Small
// stretches are left to fault in as they are used.
void touch_pages(void* data, std::size_t bytes, unsigned threads);

template <class T>
class PageArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  PageArray() = default;
  // `count` elements, every byte zero (a T whose bytes are zero), their
  // pages faulted in over up to `threads` threads. Throws std::bad_alloc.
  PageArray(std::size_t count, unsigned threads) : count(count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    data = static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
    if (data == nullptr) throw std::bad_alloc();
    touch_pages(data, bytes(), threads);
  }
  PageArray(const PageArray&) = delete;
  PageArray& operator=(const PageArray&) = delete;
  PageArray(PageArray&& other) noexcept
      : data(std::exchange(other.data, nullptr)), count(std::exchange(other.count, 0)) {}
  PageArray& operator=(PageArray&& other) noexcept {
    if (this != &other) {
      std::free(data);
      data = std::exchange(other.data, nullptr);
      count = std::exchange(other.count, 0);
    }
    return *this;
  }
  ~PageArray() { std::free(data); }

  T& operator[](std::size_t i) { return data[i]; }
  const T& operator[](std::size_t i) const { return data[i]; }
  T* get() { return data; }
  const T* get() const { return data; }
  explicit operator bool() const { return data != nullptr; }
  std::size_t size() const { return count; }

 private:
  std::size_t bytes() const { return count * sizeof(T); }

  T* data = nullptr;
  std::size_t count = 0;
};

}  // namespace tovrin
