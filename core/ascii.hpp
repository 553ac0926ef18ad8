// File: ascii.hpp
// is_ascii: whether bytes are all below 0x80, eight at a time. Paths are
// nearly always ASCII, and ASCII needs no decoding or checking as UTF-8.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovrin {

inline bool is_ascii(std::string_view bytes) {
  std::uint64_t high_bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high_bits |= word;
  }
  for (; i < bytes.size(); ++i) high_bits |= static_cast<unsigned char>(bytes[i]);
  return (high_bits & 0x8080808080808080ULL) == 0;
}

}  // namespace tovrin
