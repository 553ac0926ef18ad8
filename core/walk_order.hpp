// Whether a batch of paths looks like a listing in the order of a walk.
#pragma once

#include <cstddef>
#include <string_view>

namespace tovrin {

// Whether the paths `path_at(0)` to `path_at(count - 1)` (count >= 2) look
// like a listing in the order of a walk (`find` output, sorted keys): in
// most of the neighbours sampled, the folder of the second is a prefix of
// the first. One thread inserts such a batch of fewer than
// PathTrie::kParallelFrom paths faster than a split would, whose fixed
// costs pay only where the paths jump about the trie. Reads 512 paths.
template <class PathAt>
bool in_walk_order(std::size_t count, PathAt path_at) {
  constexpr std::size_t kPairs = 256;
  std::size_t following = 0;
  for (std::size_t k = 0; k < kPairs; ++k) {
    const std::size_t i = (count - 1) * k / kPairs;
    const std::string_view before = path_at(i);
    const std::string_view path = path_at(i + 1);
    const std::size_t slash = path.rfind('/');
    const std::size_t folder = slash == std::string_view::npos ? 0 : slash;
    if (before.substr(0, folder) == path.substr(0, folder)) ++following;
  }
  return 2 * following > kPairs;
}

}  // namespace tovrin
