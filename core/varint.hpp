// File: varint.hpp
// The one number code of the core, both ways: unsigned LEB128, 7 bits a
// byte, low bits first, the high bit set on every byte but the last. The
// key arena prefixes each key with its length in it (keys are mostly short,
// so the length nearly always takes one byte), and a saved state writes
// every number in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrin {

// The most bytes a 64-bit number takes.
inline constexpr std::size_t kMaxVarintBytes = 10;

// Writes `value` at `out`; returns how many bytes it took.
inline std::size_t encode_varint(std::uint64_t value, unsigned char* out) {
  std::size_t size = 0;
  while (value >= 0x80) {
    out[size++] = static_cast<unsigned char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out[size++] = static_cast<unsigned char>(value);
  return size;
}

inline void append_varint(std::string& out, std::uint64_t value) {
  unsigned char bytes[kMaxVarintBytes];
  out.append(reinterpret_cast<const char*>(bytes), encode_varint(value, bytes));
}

// Reads a number from memory this program wrote (a key record): no checks.
// Returns where the bytes after it begin.
inline const char* decode_varint(const char* in, std::size_t& value) {
  value = 0;
  unsigned shift = 0;
  unsigned char byte;
  do {
    byte = static_cast<unsigned char>(*in++);
    value |= static_cast<std::size_t>(byte & 0x7F) << shift;
    shift += 7;
  } while ((byte & 0x80) != 0);
  return in;
}

enum class VarintRead { ok, cut_short, too_long };

// Reads a number from untrusted bytes (a state), taking it off the front
// of `rest`.
inline VarintRead read_varint(std::string_view& rest, std::uint64_t& value) {
  value = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (rest.empty()) return VarintRead::cut_short;
    const auto byte = static_cast<unsigned char>(rest.front());
    rest.remove_prefix(1);
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) return VarintRead::ok;
  }
  return VarintRead::too_long;
}

}  // namespace tovrin
