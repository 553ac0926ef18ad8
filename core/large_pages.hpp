// File: large_pages.hpp
// Memory for a trie's large child table, mapped so that the system may
// back it with 2 MiB pages. Threads that fill fresh memory at once each
// take a page fault per page first touched, and those faults serialise on
// the process's page-table lock: with pages 512 times larger, they take
// 512 times fewer.
#pragma once

#include <cstddef>

namespace tovrin {

// From this size on an allocation gets a mapping of its own, aligned to
// 2 MiB and marked for large pages; below it, malloc serves it.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

// `bytes` bytes, zeroed if `zeroed` (mapped memory always is). Throws
// std::bad_alloc.
void* allocate_pages(std::size_t bytes, bool zeroed);

// Frees what allocate_pages(bytes, ...) gave; null does nothing.
void free_pages(void* data, std::size_t bytes) noexcept;

// `bytes` rounded up to whole 4 KiB pages: the length of a mapping of them.
std::size_t whole_pages(std::size_t bytes);

}  // namespace tovrin
