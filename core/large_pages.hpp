// File: large_pages.hpp
// Memory for the large arrays of a trie (its child table, its blocks of
// nodes, the arrays of a split insertion), mapped so that the system may
// back it with 2 MiB pages. Threads that fill fresh memory at once each
// take a page fault per page first touched, and those faults serialise on
// the process's page-table lock: with pages 512 times larger, they take
// 512 times fewer.
#pragma once

#include <cstddef>
#include <memory>

namespace tovrin {

// From this size on an allocation gets a mapping of its own, aligned to
// 2 MiB and marked for large pages; below it, malloc serves it.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

// `bytes` bytes, zeroed if `zeroed` (mapped memory always is). Throws
// std::bad_alloc.
void* allocate_pages(std::size_t bytes, bool zeroed);

// Frees what allocate_pages(bytes, ...) gave; null does nothing.
void free_pages(void* data, std::size_t bytes) noexcept;

// An array of `count` T allocated by allocate_pages, its elements left
// unset (T must be trivial: nothing runs on them).
template <typename T>
class PageArray {
 public:
  PageArray() = default;
  explicit PageArray(std::size_t count, bool zeroed = false)
      : data(static_cast<T*>(allocate_pages(count * sizeof(T), zeroed)), Free{count * sizeof(T)}) {}
  T& operator[](std::size_t i) const { return data.get()[i]; }
  T* get() const { return data.get(); }

 private:
  struct Free {
    std::size_t bytes = 0;
    void operator()(T* p) const noexcept { free_pages(p, bytes); }
  };
  std::unique_ptr<T[], Free> data;
};

}  // namespace tovrin
