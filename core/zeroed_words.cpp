// ZeroedWords' growth: small arrays from malloc, large ones in mappings of
// their own, moved rather than copied when they grow.

#include "zeroed_words.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "large_pages.hpp"

namespace tovrin {
namespace {

constexpr std::size_t kWord = sizeof(std::uint64_t);

bool mapped(std::size_t words) { return words * kWord >= kLargePage; }

}  // namespace

void ZeroedWords::grow(std::size_t wanted) {
  if (wanted <= count) return;
  if (wanted <= room) {
    count = wanted;
    return;
  }
  if (wanted > SIZE_MAX / kWord) throw std::bad_alloc();
  const std::size_t bytes = wanted * kWord;
  std::uint64_t* grown = nullptr;
  if (!mapped(wanted)) {
    grown = static_cast<std::uint64_t*>(std::realloc(words, bytes));
    if (grown == nullptr) throw std::bad_alloc();
    std::memset(grown + room, 0, (wanted - room) * kWord);
  } else if (!mapped(room)) {
    grown = static_cast<std::uint64_t*>(allocate_pages(bytes, true));
    if (count != 0) std::memcpy(grown, words, count * kWord);
    std::free(words);
  } else {
    // The pages move to a larger mapping, and those it adds come zeroed.
    void* moved = mremap(words, whole_pages(room * kWord), whole_pages(bytes), MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    grown = static_cast<std::uint64_t*>(moved);
    madvise(grown, whole_pages(bytes), MADV_HUGEPAGE);
  }
  words = grown;
  room = wanted;
  count = wanted;
}

void ZeroedWords::release() noexcept {
  if (words == nullptr) return;
  if (mapped(room)) {
    free_pages(words, room * kWord);
  } else {
    std::free(words);
  }
  words = nullptr;
  count = 0;
  room = 0;
}

}  // namespace tovrin
