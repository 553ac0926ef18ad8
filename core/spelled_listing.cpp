// Spelling a listing: path after path into one column, or piece by piece
// on the pool's threads into columns of their own, joined in order.

#include "spelled_listing.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "listing_pieces.hpp"
#include "path_listing.hpp"
#include "thread_pool.hpp"

namespace tovrin {
namespace {

// How far ahead of the thread that takes a listing in turn the threads
// that help may spell, counted in the pieces' estimates (the nodes they
// cover, which for a listing of every node are its paths): about 8 MiB of
// columns.
constexpr std::size_t kSpelledAhead = std::size_t{1} << 17;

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

// Appends the node a listed path names to `nodes`: `numbers` are the
// index's node numbers (ChildIndex::node_numbers), `first` the node the
// listing starts at.
void note_node(const ListedPath& listed, const NodeId* numbers, NodeId first, std::vector<NodeId>& nodes) {
  nodes.push_back(listed.position == ListingCursor::kStart ? first : numbers[listed.position]);
}

// With `nodes` (and the index's `numbers`), each path's node goes there.
void spell_piece(const PathTrie& trie, ListingPiece& piece, PathColumn& out, const NodeId* numbers = nullptr,
                 std::vector<NodeId>* nodes = nullptr) {
  if (!piece.listing) {
    out.append(spell_node(trie, piece.node));
    if (nodes != nullptr) nodes->push_back(piece.node);
    return;
  }
  if (nodes == nullptr) return spell_serially(*piece.listing, out, [](const ListedPath&) {}, Pause());
  spell_serially(*piece.listing, out, [&](const ListedPath& listed) {
    note_node(listed, numbers, piece.node, *nodes);
  }, Pause());
}

// Room in `column` for a piece estimated to hold `estimate` paths, with
// half as much again for the estimate's error, at the length of the
// `paths` paths of `bytes` this thread spelled before. A column grown path
// by path moves its pages again and again (mremap), each move making every
// other thread flush its address cache and wait on the process's map: on
// 15 threads those moves took 8% of a large to_arrow()'s time. Room never
// written to is never faulted in; where none can be had, the column grows
// as it would have.
void reserve_for(PathColumn& column, std::size_t estimate, std::size_t bytes, std::size_t paths) {
  const std::size_t room = estimate + estimate / 2;
  try {
    column.data.reserve(room * (bytes / paths + 1));
    column.reserve(room);
  } catch (const std::bad_alloc&) {
  }
}

// The calling thread spells pieces from the first on, straight into the
// listing's own column, while the others take them from the last one
// back, each into a column of its own; they meet where the work splits.
// Only the others' pieces are then copied into place: every byte of a
// piece spelled apart is written twice, into memory fresh from the system
// each time. A failure stops the others at their next piece. With `nodes`
// (and the index's `numbers`), each path's node goes there, in order.
PathColumn spell_in_pieces(const PathTrie& trie, std::vector<ListingPiece>& pieces, unsigned threads,
                           const Pause& pause, const NodeId* numbers = nullptr,
                           std::vector<NodeId>* nodes = nullptr) {
  const std::size_t count = pieces.size();
  PathColumn listing;
  // Each of the others' columns is made by the thread that fills it, on
  // its own heap: growing or freeing a block of another thread's heap
  // waits for its lock. It is filled on that thread's stack and moved
  // here when done: the slots lie side by side, and a piece's length and
  // ends, written at each path, would share a cache line with its
  // neighbours', which other threads are writing at the same time.
  std::vector<PathColumn> spelled(count);
  std::vector<std::vector<NodeId>> named(nodes != nullptr ? count : 0);
  // A piece is spelled by whichever side claims it first; the calling
  // thread stops at the first the others hold, and they at the first it
  // holds, so it spells the pieces before `first_apart`, and they the rest.
  const std::unique_ptr<std::atomic<bool>[]> claimed(new std::atomic<bool>[count]);
  for (std::size_t i = 0; i < count; ++i) claimed[i].store(false, std::memory_order_relaxed);
  std::atomic<std::size_t> taken{0};  // by the others, from the last piece back
  std::atomic<bool> stop{false};
  std::size_t first_apart = count;
  ThreadPool::shared().run(threads, [&](unsigned task) {
    try {
      if (task == 0) {
        std::size_t i = 0;
        for (; i < count && !stop.load(std::memory_order_relaxed) && !claimed[i].exchange(true); ++i) {
          spell_piece(trie, pieces[i], listing, numbers, nodes);
        }
        first_apart = i;
        return;
      }
      std::size_t bytes_seen = 0;
      std::size_t paths_seen = 0;
      for (std::size_t k; !stop.load(std::memory_order_relaxed) && (k = taken.fetch_add(1)) < count;) {
        const std::size_t i = count - 1 - k;
        if (claimed[i].exchange(true)) break;
        PathColumn column;
        if (paths_seen != 0 && pieces[i].estimate > 1) reserve_for(column, pieces[i].estimate, bytes_seen, paths_seen);
        std::vector<NodeId> piece_nodes;
        spell_piece(trie, pieces[i], column, numbers, nodes != nullptr ? &piece_nodes : nullptr);
        bytes_seen += column.data.size();
        paths_seen += column.size();
        spelled[i] = std::move(column);
        if (nodes != nullptr) named[i] = std::move(piece_nodes);
      }
    } catch (...) {
      stop.store(true);
      throw;
    }
  });
  if (pause) pause();
  if (nodes != nullptr) {
    std::size_t total = nodes->size();
    for (std::size_t i = first_apart; i < count; ++i) total += named[i].size();
    nodes->reserve(total);
    for (std::size_t i = first_apart; i < count; ++i) nodes->insert(nodes->end(), named[i].begin(), named[i].end());
    named.clear();
  }
  listing.append_pieces(spelled, first_apart, threads);
  return listing;
}

}  // namespace

bool spell_listing_in_turn(const PathTrie& trie, const ListingOptions& options, unsigned threads,
                           const std::function<void(const PathColumn&)>& take, PageReserve* reserve) {
  std::vector<ListingPiece> pieces = listing_pieces(trie, options, threads, kSplitListingFrom);
  if (pieces.size() < 2) return false;
  const std::size_t count = pieces.size();
  // Each piece is free, then claimed by the thread that spells it, then
  // spelled (or failed).
  enum : unsigned char { kFree, kClaimed, kSpelled, kFailed };
  const std::unique_ptr<std::atomic<unsigned char>[]> state(new std::atomic<unsigned char>[count]);
  for (std::size_t i = 0; i < count; ++i) state[i].store(kFree, std::memory_order_relaxed);
  std::vector<std::optional<PathColumn>> spelled(count);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> taken{0};
  std::atomic<bool> stop{false};
  // With a reserve to fill, the others keep only so much spelled ahead of
  // this thread and fill it meanwhile; the columns of pieces taken are
  // spelled into again, so that spelling stops asking the system for fresh
  // pages (which cost as much as the spelling itself). So much is a few
  // pieces, or more of them while they hold few paths: a large piece
  // started only a few small ones before this thread needs it would keep
  // it waiting for as long as the piece takes to spell (a quarter of a
  // listing's time on 15 threads).
  const std::size_t ahead = 2 * static_cast<std::size_t>(threads);
  std::vector<std::size_t> estimated_before(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i) estimated_before[i + 1] = estimated_before[i] + pieces[i].estimate;
  auto far_ahead = [&](std::size_t i) {
    const std::size_t at = taken.load();
    return i >= at + ahead && estimated_before[i] >= estimated_before[at] + kSpelledAhead;
  };
  std::mutex spare_lock;
  std::vector<PathColumn> spare;
  auto spare_column = [&]() {
    const std::lock_guard<std::mutex> guard(spare_lock);
    if (spare.empty()) return PathColumn();
    PathColumn column = std::move(spare.back());
    spare.pop_back();
    column.clear();
    return column;
  };
  auto claim = [&](std::size_t i) {
    unsigned char free = kFree;
    return state[i].compare_exchange_strong(free, kClaimed);
  };
  auto spell = [&](std::size_t i) {
    try {
      // On this thread's stack first, as spell_in_pieces does, for the
      // same reason.
      PathColumn column = reserve != nullptr ? spare_column() : PathColumn();
      spell_piece(trie, pieces[i], column);
      spelled[i].emplace(std::move(column));
    } catch (...) {
      state[i].store(kFailed);
      state[i].notify_all();
      throw;
    }
    state[i].store(kSpelled);
    state[i].notify_all();
  };
  ThreadPool::shared().run(threads, [&](unsigned task) {
    try {
      if (task != 0) {
        while (!stop.load(std::memory_order_relaxed)) {
          std::size_t i = next.load();
          if (i >= count) break;
          if (reserve != nullptr) {
            // Filling comes first: the calling thread spells itself any
            // piece it finds unspelled, but it cannot hand off the faults
            // of memory it fills.
            if (reserve->fill_one()) continue;
            if (far_ahead(i)) {
              std::this_thread::sleep_for(std::chrono::microseconds(50));
              continue;
            }
          }
          if (!next.compare_exchange_weak(i, i + 1)) continue;
          if (claim(i)) spell(i);
        }
        if (reserve != nullptr) reserve->fill();
        return;
      }
      // The helpers fill the reserve until this thread is done, however it
      // ends: run() waits for them.
      struct Closing {
        PageReserve* reserve;
        ~Closing() {
          if (reserve != nullptr) reserve->close();
        }
      } closing{reserve};
      for (std::size_t i = 0; i < count; ++i) {
        if (claim(i)) {
          spell(i);
        } else {
          unsigned char now;
          while ((now = state[i].load()) == kClaimed) state[i].wait(kClaimed);
          if (now == kFailed) break;  // its thread's error is rethrown
        }
        take(*spelled[i]);
        if (reserve != nullptr) {
          const std::lock_guard<std::mutex> guard(spare_lock);
          if (spare.size() <= threads) spare.push_back(std::move(*spelled[i]));
        }
        spelled[i].reset();
        taken.store(i + 1);
      }
    } catch (...) {
      stop.store(true);
      throw;
    }
  });
  return true;
}

PathColumn spell_listing(const PathTrie& trie, const ListingOptions& options, unsigned threads,
                         const Pause& pause) {
  std::vector<ListingPiece> pieces = listing_pieces(trie, options, threads, kSplitListingFrom);
  if (pieces.size() > 1) return spell_in_pieces(trie, pieces, threads, pause);
  PathColumn column;
  spell_serially(*pieces.front().listing, column, [](const ListedPath&) {}, pause);
  return column;
}

PathColumn spell_listing(const PathTrie& trie, const ListingOptions& options, unsigned threads,
                         const Pause& pause, std::vector<NodeId>& nodes) {
  std::vector<ListingPiece> pieces = listing_pieces(trie, options, threads, kSplitListingFrom);
  // Made here, once: the threads only read them.
  const NodeId* numbers = pieces.front().listing
                              ? pieces.front().listing->child_index().node_numbers(trie)
                              : trie.child_index()->node_numbers(trie);
  if (pieces.size() > 1) return spell_in_pieces(trie, pieces, threads, pause, numbers, &nodes);
  PathColumn column;
  spell_serially(*pieces.front().listing, column, [&](const ListedPath& listed) {
    note_node(listed, numbers, options.under, nodes);
  }, pause);
  return column;
}

}  // namespace tovrin
