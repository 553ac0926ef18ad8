// Spelling a listing: path after path into one column, or piece by piece
// on the pool's threads into columns of their own, joined in order.

#include "spelled_listing.hpp"

#include <atomic>
#include <optional>
#include <string>

#include "listing_pieces.hpp"
#include "path_listing.hpp"
#include "thread_pool.hpp"

namespace tovrin {
namespace {

// Spells `listing` into `column`, calling `seen(listed)` for each path and
// `pause` now and then. (The bytes grow by realloc, which moves pages
// rather than copying them: sizing them exactly beforehand, by a pass over
// every key, measured no faster.)
template <typename Seen>
void spell_serially(PathListing& listing, PathColumn& column, Seen&& seen, const Pause& pause) {
  column.reserve(listing.size() == PathListing::kUnknown ? 0 : listing.size());
  for (ListedPath listed; listing.next(listed);) {
    column.append(listed.path, listed.last, listed.ascii);
    seen(listed);
    if (pause && column.size() % kStepsBetweenPauses == 0) pause();
  }
}

void spell_piece(const PathTrie& trie, ListingPiece& piece, PathColumn& out) {
  if (!piece.listing) {
    out.append(spell_node(trie, piece.node));
    return;
  }
  spell_serially(*piece.listing, out, [](const ListedPath&) {}, Pause());
}

// Each of `threads` threads takes the next piece left until none is; a
// failure stops the others at their next piece.
PathColumn spell_in_pieces(const PathTrie& trie, std::vector<ListingPiece>& pieces, unsigned threads,
                           const Pause& pause) {
  // Each column is made by the thread that fills it, on its own heap:
  // growing or freeing a block of another thread's heap waits for its lock.
  std::vector<std::optional<PathColumn>> spelled(pieces.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  ThreadPool::shared().run(threads, [&](unsigned) {
    try {
      for (std::size_t i; !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < pieces.size();) {
        spell_piece(trie, pieces[i], spelled[i].emplace());
      }
    } catch (...) {
      stop.store(true);
      throw;
    }
  });
  if (pause) pause();
  std::vector<PathColumn> columns;
  columns.reserve(spelled.size());
  for (std::optional<PathColumn>& column : spelled) columns.push_back(std::move(*column));
  return PathColumn::joined(columns, threads);
}

}  // namespace

PathColumn spell_listing(const PathTrie& trie, const ListingOptions& options, unsigned threads,
                         const Pause& pause) {
  std::vector<ListingPiece> pieces = listing_pieces(trie, options, threads, kSplitListingFrom);
  if (pieces.size() > 1) return spell_in_pieces(trie, pieces, threads, pause);
  PathColumn column;
  spell_serially(*pieces.front().listing, column, [](const ListedPath&) {}, pause);
  return column;
}

PathColumn spell_listing(const PathTrie& trie, const ListingOptions& options, const Pause& pause,
                         std::vector<NodeId>& nodes) {
  PathColumn column;
  PathListing listing(trie, options, PathListing::Uncounted{});
  const NodeId* numbers = listing.child_index().node_numbers(trie);
  spell_serially(listing, column, [&](const ListedPath& listed) {
    nodes.push_back(listed.position == ListingCursor::kStart ? options.under : numbers[listed.position]);
  }, pause);
  return column;
}

}  // namespace tovrin
