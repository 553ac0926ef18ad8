// File: trie_state.hpp
// The state of a PathTrie as compact bytes, for pickling and copying: every
// node once, in the order it was made, as its parent and its key. Loading
// makes the same nodes in the same order, so every listing order, the hash
// order and the insertion order included, comes back unchanged.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "path_trie.hpp"
#include "pause.hpp"

namespace tovrin {

// A state that is cut short, altered or not a trie's at all.
class InvalidStateError : public std::invalid_argument {
 public:
  explicit InvalidStateError(const std::string& what) : std::invalid_argument(what) {}
};

// Format: "PTS1", the number of nodes below the root, then for each node in
// the order it was made: its number minus its parent's, its key's length and
// its key's bytes. Numbers are varints (varint.hpp).
// A trie with nodes marked as folders is saved as "PTS2": the same, then the
// number of marked nodes and, for each in increasing order, its number minus
// the previous one's (the first's minus 0).
// A trie with sizes is saved as "PTS3": the same as "PTS2" (the number of
// marked nodes may be 0), then the number of sized nodes and, for each in
// increasing order, its number minus the previous one's, and its size.
std::string save_state(const PathTrie& trie);

// A new trie from `state`. Throws InvalidStateError for anything save_state
// cannot have made, std::bad_alloc, and what `pause` throws.
std::unique_ptr<PathTrie> load_state(std::string_view state, const Pause& pause = {});

}  // namespace tovrin
