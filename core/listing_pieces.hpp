// File: listing_pieces.hpp
// A listing cut into pieces that threads can spell apart: joined in order,
// the pieces' paths are the listing's, path for path.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "path_listing.hpp"
#include "path_trie.hpp"
#include "listing_options.hpp"
#include "sibling_order.hpp"

namespace tovrin {

// A folder listed alone (`listing` empty), or the listing of a folder and
// everything below it that the options keep.
struct ListingPiece {
  NodeId node = kRootId;
  std::unique_ptr<PathListing> listing;
  // About how many of the trie's nodes the piece covers, from the sample
  // that cut it: 1 for a folder alone, 0 for a piece too small to be seen
  // (and for a listing that was not cut).
  std::size_t estimate = 0;
};

// The listing `options` ask for, cut so that no piece holds much more than
// a `parts`-th of it, as a sample of the nodes estimates their share: a
// piece too large is replaced by its folder alone and the pieces of its
// children, in the listing's order of siblings, as long as a piece can be
// cut. A listing of fewer than `smallest` paths stays whole, one counted
// piece; the pieces of a cut listing are not counted. Throws
// std::bad_alloc.
std::vector<ListingPiece> listing_pieces(const PathTrie& trie, const ListingOptions& options,
                                         unsigned parts, std::size_t smallest);

}  // namespace tovrin
