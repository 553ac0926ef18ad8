// File: spelled_listing.hpp
// A listing spelled whole into a PathColumn: on one thread, or, when it is
// large, by several threads in pieces that are then joined.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "listing_options.hpp"
#include "page_reserve.hpp"
#include "path_column.hpp"
#include "path_trie.hpp"
#include "pause.hpp"

namespace tovrin {

// From how many paths on a listing is spelled by several threads: below
// that, starting them costs more than they save.
inline constexpr std::size_t kSplitListingFrom = std::size_t{1} << 18;

// The listing `options` choose (PathListing), path for path, spelled by up
// to `threads` threads: in pieces (listing_pieces) from kSplitListingFrom
// paths on, else on this thread. `pause` runs on this thread every
// kStepsBetweenPauses paths it spells, and once every piece is spelled,
// while no thread reads the trie; what it throws ends the spelling. Throws
// std::bad_alloc.
PathColumn spell_listing(const PathTrie& trie, const ListingOptions& options, unsigned threads,
                         const Pause& pause);

// The listing `options` choose, cut into pieces (listing_pieces) that up
// to `threads` threads spell, each piece handed to `take` on this thread,
// in order, as soon as it is spelled, while the others go on spelling: what
// the caller does with a piece's paths overlaps the spelling of the next.
// This thread spells a piece itself whenever the next one is not yet
// taken up by another, so it never waits for a thread that is busy
// elsewhere. What `take` throws ends the spelling and is rethrown. Returns
// false, having taken nothing, for a listing of fewer than
// kSplitListingFrom paths, which is not cut. With a `reserve`, the other
// threads also fault in its blocks for `take` to use, until this thread
// has taken the last piece: before spelling, whenever it has room, and
// they stay a few pieces ahead of this thread, spelling into the memory
// of pieces already taken. Throws std::bad_alloc.
bool spell_listing_in_turn(const PathTrie& trie, const ListingOptions& options, unsigned threads,
                           const std::function<void(const PathColumn&)>& take, PageReserve* reserve = nullptr);

// The same, with the node each path names appended to `nodes`, in order.
PathColumn spell_listing(const PathTrie& trie, const ListingOptions& options, unsigned threads,
                         const Pause& pause, std::vector<NodeId>& nodes);

}  // namespace tovrin
