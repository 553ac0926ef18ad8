// File: spelled_listing.hpp
// A listing spelled whole into a PathColumn: on one thread, or, when it is
// large, by several threads in pieces that are then joined.
#pragma once

#include <cstddef>
#include <vector>

#include "listing_options.hpp"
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

// The same on this thread alone, with the node each path names appended to
// `nodes`, in order.
PathColumn spell_listing(const PathTrie& trie, const ListingOptions& options, const Pause& pause,
                         std::vector<NodeId>& nodes);

}  // namespace tovrin
