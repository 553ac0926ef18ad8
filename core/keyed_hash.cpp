// keyed_hash: SipHash-1-3 (one compression round, three finalisation
// rounds, as CPython and Rust use it for their hash tables), and the keys
// of both hashes.

#include "keyed_hash.hpp"

#include <chrono>
#include <cstring>
#include <random>

namespace tovrin {
namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  void absorb(std::uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

HashKey random_key() {
  try {
    std::random_device device;
    auto word = [&device] { return (std::uint64_t{device()} << 32) ^ std::uint64_t{device()}; };
    const std::uint64_t k0 = word();
    return {k0, word()};
  } catch (...) {
    // No source of randomness: the clock and the address space's layout
    // still differ from run to run.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    const auto here = reinterpret_cast<std::uintptr_t>(&now);
    return {now * 0x9E3779B97F4A7C15ULL, std::uint64_t{here} ^ (now >> 17)};
  }
}

}  // namespace

const HashKey kProcessHashKey = random_key();
const HashKey kQuickHashKey = {keyed_hash("quick hash, first word"), keyed_hash("quick hash, second word")};

std::uint64_t keyed_hash(std::string_view bytes, const HashKey& key) {
  SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
             key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; left -= 8, p += 8) {
    std::uint64_t word;
    // In the host's byte order: the hash is only ever compared within one
    // process, so it need not agree across machines.
    std::memcpy(&word, p, 8);
    s.absorb(word);
  }
  std::uint64_t last = std::uint64_t{bytes.size()} << 56;
  for (std::size_t i = 0; i < left; ++i) last |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  s.absorb(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace tovrin
