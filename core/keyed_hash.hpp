// File: keyed_hash.hpp
// Two hashes of a byte string, each under its own key drawn at random once
// per process, so that nobody who does not know the keys can choose names
// that collide: a listing of names crafted against a fixed hash would
// otherwise make every insertion probe through all the others.
//  - quick_keyed_hash: a multiply-and-fold hash, a few nanoseconds on the
//    short names paths are made of. Its keying makes collisions a matter
//    of luck for an outsider, but nothing proves it against one who
//    studies it: the child table watches for probe sequences that grow
//    long, the mark of such names, and moves to the other.
//  - keyed_hash: SipHash-1-3, the keyed pseudo-random function CPython and
//    Rust index their tables by, which the child table falls back to.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovrin {

// A 128-bit key.
struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};
// SipHash's key, drawn when the program starts.
extern const HashKey kProcessHashKey;
// The quick hash's key: drawn from SipHash's, so that what one may leak
// tells nothing of the other.
extern const HashKey kQuickHashKey;

std::uint64_t keyed_hash(std::string_view bytes, const HashKey& key = kProcessHashKey);

namespace quick {

inline std::uint64_t read64(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}
inline std::uint64_t read32(const unsigned char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}
// GCC's and Clang's 128-bit integer, which compiles to one multiplication.
__extension__ typedef unsigned __int128 Wide;

// The 128-bit product of a and b, as its two halves.
inline void multiply(std::uint64_t& a, std::uint64_t& b) {
  const Wide product = static_cast<Wide>(a) * b;
  a = static_cast<std::uint64_t>(product);
  b = static_cast<std::uint64_t>(product >> 64);
}
inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  multiply(a, b);
  return a ^ b;
}

}  // namespace quick

// Every byte of `bytes` goes into one of two words (up to 16 bytes, read
// as a few overlapping loads; longer ones fold 16 bytes at a time into the
// seed first), which are keyed, multiplied and folded with the length:
// the scheme of wyhash (Wang Yi, public domain), whose final step this is.
inline std::uint64_t quick_keyed_hash(std::string_view bytes, const HashKey& key = kQuickHashKey) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t length = bytes.size();
  std::uint64_t seed = key.k0;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (length <= 16) {
    if (length >= 4) {
      const std::size_t step = (length >> 3) << 2;  // 0 below 8 bytes, else 4
      a = (quick::read32(p) << 32) | quick::read32(p + step);
      b = (quick::read32(p + length - 4) << 32) | quick::read32(p + length - 4 - step);
    } else if (length > 0) {
      a = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[length >> 1]} << 8) | p[length - 1];
    }
  } else {
    std::size_t left = length;
    for (; left > 16; left -= 16, p += 16) {
      seed = quick::fold(quick::read64(p) ^ key.k1, quick::read64(p + 8) ^ seed);
    }
    a = quick::read64(p + left - 16);
    b = quick::read64(p + left - 8);
  }
  a ^= key.k1;
  b ^= seed;
  quick::multiply(a, b);
  return quick::fold(a ^ key.k0 ^ length, b ^ key.k1);
}

}  // namespace tovrin
