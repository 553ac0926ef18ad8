// valid_utf8: ASCII at once, anything else one character at a time.

#include "utf8.hpp"

#include <cstddef>
#include <cstdint>

#include "ascii.hpp"

namespace tovrin {

// Settles pure ASCII with one test and decodes the rest, the lead byte giving the length and top
// bits, each later byte six more.
bool valid_utf8(std::string_view text) {
  if (is_ascii(text)) return true;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = s + text.size();
  while (s < end) {
    const unsigned char c = *s;
    if (c < 0x80) {
      ++s;
      continue;
    }
    std::size_t length;
    std::uint32_t point;
    // C0 and C1 could only start overlong forms, so two-byte characters need no range check below.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      point = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - s) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((s[i] & 0xC0) != 0x80) return false;
      point = (point << 6) | (s[i] & 0x3F);
    }
    // E0 80 80 decodes to 0, overlong; ED A0 80 to D800, a surrogate; F4 90 80 80 to 110000, past
    // the end.
    if ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
        (length == 4 && (point < 0x10000 || point > 0x10FFFF))) {
      return false;
    }
    s += length;
  }
  return true;
}

}  // namespace tovrin
