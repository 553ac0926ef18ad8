// File: keyed_hash.hpp
// keyed_hash: SipHash-1-3 of a byte string under a key drawn at random once
// per process. The child table is indexed by it, so that nobody who does not
// know the key can choose names that collide: a listing of names crafted
// against a fixed hash would otherwise make every insertion probe through
// all the others.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovrin {

// The 128-bit key of this process's hash, drawn when the program starts.
struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};
extern const HashKey kProcessHashKey;

std::uint64_t keyed_hash(std::string_view bytes, const HashKey& key = kProcessHashKey);

}  // namespace tovrin
