// ListingCursor: where a traversal starts, how runs are put in order as it
// reaches them, and counting without spelling.

#include "listing_cursor.hpp"

#include <algorithm>
#include <span>
#include <utility>

namespace tovrin {

ListingCursor::ListingCursor(const PathTrie& trie, std::shared_ptr<const ChildIndex> index,
                             ListingOptions options, Use use)
    : index(std::move(index)),
      options(options),
      runs(options.order),
      entries(this->index->all_entries()),
      kept(this->index->kept_order(options.order)),
      spells(use != Use::count) {
  if (trie.size() == 0 || options.under == kNoNode) return;
  // Only a listing that reaches every run can make an order to keep; one
  // of folders reaches only the runs that hold one, and keeps nothing.
  if (kept == nullptr && options.order != SiblingOrder::insertion && use == Use::list && options.whole() &&
      !options.dirs_only) {
    filling = this->index->new_order();
  }
  skips_leaf_runs = options.dirs_only && !filling;
  const NodeId start = options.under;
  const std::size_t begin = this->index->run_begin(start);
  const std::size_t end = this->index->run_end(start);
  if (start == kRootId) {
    push(begin, end, true, 0);
    return;
  }
  start_listed = !options.dirs_only || begin != end || trie.marked_folder(start);
  if (options.max_depth >= 1 && begin != end) push(begin, end, false, 1);
}

std::size_t ListingCursor::count_rest() {
  std::size_t counted = start_listed ? 1 : 0;
  start_listed = false;
  while (!stack.empty()) {
    const Frame run = stack.back();
    stack.pop_back();
    // Runs read in place (all a count in insertion order pushes) take a
    // loop of their own: through Frame::position, a count took a tenth
    // longer.
    if (run.positions != nullptr) {
      for (std::size_t i = run.at; i < run.end; ++i) counted += count_one(entries[run.positions[i]], run.depth);
    } else {
      for (const ChildIndex::Entry* entry = entries + run.at; entry != entries + run.end; ++entry) {
        counted += count_one(*entry, run.depth);
      }
    }
  }
  return counted;
}

std::size_t ListingCursor::count_one(const ChildIndex::Entry& entry, std::size_t depth) {
  if (descends(entry, depth)) {
    stack.push_back({nullptr, entry.begin, entry.end, depth + 1});
    return 1;
  }
  return listed(entry) ? 1 : 0;
}

void ListingCursor::push(std::size_t begin, std::size_t end, bool top_level, std::size_t depth) {
  if (skips_leaf_runs && kept == nullptr && runs.orders_folders_alone()) {
    // Only the run's folders are put in order, and stepped through: in a
    // listing of folders of a trie of files, most entries of most runs
    // are files, which it would otherwise sort and then skip.
    const std::span<const std::uint32_t> folders = runs.ordered_folders(
        {entries + begin, entries + end}, top_level, static_cast<std::uint32_t>(begin), stack.size());
    if (!folders.empty()) stack.push_back({folders.data(), 0, folders.size(), depth});
    return;
  }
  if (skips_leaf_runs &&
      std::none_of(entries + begin, entries + end, [](const ChildIndex::Entry& entry) { return entry.is_folder(); })) {
    // Nothing in the run is listed, and nothing below it.
    return;
  }
  if (kept != nullptr) {
    stack.push_back({kept, begin, end, depth});
    return;
  }
  const std::span<const ChildIndex::Entry> run(entries + begin, entries + end);
  const auto first = static_cast<std::uint32_t>(begin);
  if (filling) {
    runs.order_positions(run, top_level, first, filling.get() + begin);
    stack.push_back({filling.get(), begin, end, depth});
    return;
  }
  const std::span<const std::uint32_t> ordered = runs.ordered(run, top_level, first, stack.size());
  if (ordered.empty()) {
    stack.push_back({nullptr, begin, end, depth});
  } else {
    stack.push_back({ordered.data(), 0, ordered.size(), depth});
  }
}

}  // namespace tovrin
