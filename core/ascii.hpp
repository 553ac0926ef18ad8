// File: ascii.hpp
// is_ascii: whether bytes are all below 0x80, eight at a time. Paths are
// nearly always ASCII, and ASCII needs no decoding or checking as UTF-8.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovrin {

inline bool is_ascii(std::string_view bytes) {
  constexpr std::uint64_t kHigh8 = 0x8080808080808080ULL;
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  // Keys are mostly short: a few loads that may overlap, never a loop of
  // single bytes.
  if (size < 4) {
    unsigned bits = 0;
    for (std::size_t i = 0; i < size; ++i) bits |= static_cast<unsigned char>(data[i]);
    return (bits & 0x80) == 0;
  }
  if (size < 8) {
    std::uint32_t head, tail;
    std::memcpy(&head, data, 4);
    std::memcpy(&tail, data + size - 4, 4);
    return ((head | tail) & 0x80808080U) == 0;
  }
  std::uint64_t high_bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    high_bits |= word;
  }
  std::uint64_t tail;
  std::memcpy(&tail, data + size - 8, 8);
  return ((high_bits | tail) & kHigh8) == 0;
}

}  // namespace tovrin
