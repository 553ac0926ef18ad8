// Cutting a listing into pieces: the largest piece is cut, one level at a
// time, until each is small enough or none can be cut.
//
// A listing of the part below a folder starts with that folder, then lists
// each child with its part, in order: so the folder alone, followed by the
// listing below each child (the child first), lists the same paths in the
// same order. Each of those lists with the same options but for where it
// starts and, under a depth limit, how many levels it still may go down.
//
// How large a piece is, is estimated, not counted (counting is a pass over
// the piece): from nodes drawn at random, each credited to every folder
// above it.

#include "listing_pieces.hpp"

#include <algorithm>
#include <atomic>
#include <span>
#include <unordered_map>

#include "child_index.hpp"
#include "ordered_runs.hpp"
#include "thread_pool.hpp"

namespace tovrin {
namespace {

// How many times the largest piece is cut at most: a listing whose paths
// hang in one long chain of folders stops being cut there.
constexpr std::size_t kMostCuts = 64;
// How many nodes are drawn to estimate sizes, and how far up from each
// one its folders are credited (a node deeper than that is left out).
constexpr std::size_t kDrawn = 4096;
constexpr std::size_t kDeepestDrawn = 256;

struct Cut {
  ListingPiece piece;
  std::size_t depth;  // of its folder below the listing's start
  std::size_t weight;  // nodes drawn at or below it
};

// How many of the nodes drawn lie at or below each folder. Each draw's
// walk up to the root waits on a node read at every step, wherever the
// nodes lie: the walks are shared out over `threads` threads.
std::unordered_map<NodeId, std::size_t> draw_nodes(const PathTrie& trie, unsigned threads) {
  std::vector<NodeId> starts(kDrawn);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (NodeId& start : starts) {
    // A fixed sequence: the same trie is cut the same way every time.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    start = 1 + static_cast<NodeId>((state >> 32) % trie.size());
  }
  const unsigned parts = std::max(1U, threads);
  std::vector<std::vector<NodeId>> credited(parts);  // the folders above each draw, by thread
  auto walk = [&](unsigned part) {
    std::vector<NodeId> chain;
    for (std::size_t i = kDrawn * part / parts; i < kDrawn * (part + 1) / parts; ++i) {
      chain.clear();
      NodeId id = starts[i];
      for (; id != kRootId && chain.size() < kDeepestDrawn; id = trie.node(id).parent) chain.push_back(id);
      if (id == kRootId) credited[part].insert(credited[part].end(), chain.begin(), chain.end());
    }
  };
  ThreadPool::shared().run(parts, walk);
  std::unordered_map<NodeId, std::size_t> drawn;
  for (const std::vector<NodeId>& folders : credited) {
    for (const NodeId folder : folders) ++drawn[folder];
  }
  return drawn;
}

// Makes the order of siblings a listing of the whole trie in `order`
// would make and keep (ListingCursor), over `threads` threads, and keeps
// it in `index`: the pieces of such a listing start below the root, so
// none of them would make it, and every listing in pieces after this one
// would sort every run again. Each thread orders runs (one for each node,
// by number) holding about a `threads`-th of the entries, into its own
// stretch of the order. Without memory for it, nothing is kept, and the
// pieces order their runs as they go.
void keep_order_over_threads(const ChildIndex& index, SiblingOrder order, unsigned threads) {
  std::unique_ptr<std::uint32_t[]> made = index.new_order();
  if (!made) return;
  // first[t]: the first node whose run thread t orders.
  const std::vector<NodeId> first = index.runs_shared_out(threads);
  std::atomic<bool> failed{false};
  ThreadPool::shared().run(threads, [&](unsigned t) {
    OrderedRuns runs(order);
    try {
      for (NodeId id = first[t]; id < first[t + 1] && !failed.load(std::memory_order_relaxed); ++id) {
        const std::span<const ChildIndex::Entry> run = index.children_of(id);
        if (run.empty()) continue;
        const auto begin = static_cast<std::uint32_t>(index.run_begin(id));
        runs.order_positions(run, id == kRootId, begin, made.get() + begin);
      }
    } catch (const std::bad_alloc&) {
      failed.store(true);
    }
  });
  if (!failed.load()) index.keep_order(order, std::move(made));
}

}  // namespace

std::vector<ListingPiece> listing_pieces(const PathTrie& trie, const ListingOptions& options,
                                         unsigned parts, std::size_t smallest) {
  std::vector<ListingPiece> pieces;
  pieces.push_back({options.under, std::make_unique<PathListing>(trie, options)});
  // A listing of the whole trie's folders walks past every file to find
  // them: its work goes by the trie's nodes, not by its paths.
  const std::size_t work =
      options.dirs_only && options.whole() ? trie.size() : pieces.front().listing->size();
  if (parts < 2 || work < smallest || options.under == kNoNode) return pieces;

  const std::shared_ptr<const ChildIndex> index = trie.child_index();
  if (options.whole() && !options.dirs_only && options.order != SiblingOrder::insertion &&
      index->kept_order(options.order) == nullptr) {
    keep_order_over_threads(*index, options.order, parts);
  }
  const std::unordered_map<NodeId, std::size_t> drawn = draw_nodes(trie, parts);
  auto weight = [&](NodeId folder) {
    const auto found = drawn.find(folder);
    return found == drawn.end() ? std::size_t{0} : found->second;
  };
  OrderedRuns runs(options.order);
  // The listing below each child of `folder` (at `depth`), in order.
  // A child is looked up under its folder, by its key: a few pieces need
  // their nodes' numbers, which the index keeps only when asked
  // (ChildIndex::node_numbers), at 4 bytes a node.
  auto below = [&](NodeId folder, std::size_t depth, std::vector<Cut>& into) {
    const OrderedChildren children = runs.children_of(*index, folder, 0);
    for (std::size_t i = 0; i < children.size(); ++i) {
      const ChildIndex::Entry& child = children[i];
      ListingOptions part = options;
      part.under = trie.child_of(folder, child.key_view());
      if (options.max_depth != SIZE_MAX) part.max_depth = options.max_depth - depth;
      into.push_back({{part.under, std::make_unique<PathListing>(trie, part, PathListing::Uncounted{})},
                      depth, weight(part.under)});
    }
  };

  std::vector<Cut> cuts;
  std::size_t total;
  if (options.under == kRootId) {
    // The whole trie: its top-level entries are at depth 0.
    below(kRootId, 0, cuts);
    total = 0;
    for (const Cut& cut : cuts) total += cut.weight;
  } else {
    total = weight(options.under);
    cuts.push_back({std::move(pieces.front()), 0, total});
  }
  for (std::size_t cut = 0; cut < kMostCuts; ++cut) {
    const auto largest = std::max_element(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) {
      return a.weight < b.weight;
    });
    if (largest == cuts.end() || largest->weight * 2 * parts <= total) break;
    const NodeId folder = largest->piece.node;
    // A folder at the depth limit, or without children, is listed whole.
    if (!largest->piece.listing || largest->depth >= options.max_depth ||
        index->children_of(folder).empty()) {
      break;
    }
    std::vector<Cut> replacing;
    replacing.push_back({{folder, nullptr}, largest->depth, 0});
    below(folder, largest->depth + 1, replacing);
    const auto at = largest - cuts.begin();
    cuts.erase(largest);
    cuts.insert(cuts.begin() + at, std::make_move_iterator(replacing.begin()),
                std::make_move_iterator(replacing.end()));
  }
  pieces.clear();
  pieces.reserve(cuts.size());
  for (Cut& cut : cuts) {
    cut.piece.estimate = cut.piece.listing ? cut.weight * trie.size() / kDrawn : 1;
    pieces.push_back(std::move(cut.piece));
  }
  return pieces;
}

}  // namespace tovrin
