// File: child_index.hpp
// ChildIndex: the children of every node of a PathTrie, each folder's as one
// contiguous run, gathered in sequential passes over the nodes. The trie
// builds one when a listing, a walk or a query first needs it, and keeps it
// until it next changes (PathTrie::child_index).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "page_array.hpp"
#include "path_trie.hpp"
#include "sibling_order.hpp"

namespace tovrin {

class ChildIndex {
 public:
  // A node as a listing needs it: its key, and where its own children lie.
  // Holding both, a walk moves from a node to its children without reading
  // the node or a table of runs, each of which would be a cache miss on
  // input that was not sorted.
  struct Entry {
    const char* key;  // as decode_key reads it
    NodeId begin;     // both kMarkedLeaf for a node marked as a folder
    NodeId end;       // that has no children

    std::string_view key_view() const { return decode_key(key); }
    bool has_children() const { return begin != end; }
    // Whether a listing of folders lists it: it has children, or it was
    // named as a folder (PathTrie::marked_folder).
    bool is_folder() const { return begin != end || begin == kMarkedLeaf; }
  };
  // No run of children starts here: a trie has fewer nodes.
  static constexpr NodeId kMarkedLeaf = UINT32_MAX;

  // Each run holds its children in insertion order (by increasing node
  // number). The runs are never changed once built: another order is a
  // copy of a run, reordered, or positions kept beside them (kept_order).
  // Throws std::bad_alloc.
  explicit ChildIndex(const PathTrie& trie);

  // Nodes below the root that are folders (Entry::is_folder).
  std::size_t folder_count() const { return folders; }
  // The children of node `id`, the root's being the top level.
  std::span<const Entry> children_of(NodeId id) const {
    return {entries.get() + starts[id], entries.get() + starts[id + 1]};
  }

  // Every run in `order`, as positions of entries: run by run, laid out as
  // the runs, the position of the entry that comes i-th. The index keeps
  // one such order for "sorted" and one for "hash" once a listing of the
  // whole trie has made it (ListingCursor), so that the next listing in
  // that order only walks; nothing before that, and nothing for the
  // insertion order, which is the runs themselves.
  const std::uint32_t* kept_order(SiblingOrder order) const {
    return order == SiblingOrder::insertion ? nullptr : orders[order == SiblingOrder::sorted].get();
  }
  // Room for one such order (nothing if there is no memory for it), and
  // keeping it once it is made. An order once kept is never replaced, so
  // that a walk reading it can rely on it as long as on the index: a
  // listing that ends after another one in the same order has begun and
  // ended (inside a callback of the first) drops its own.
  std::unique_ptr<std::uint32_t[]> new_order() const;
  void keep_order(SiblingOrder order, std::unique_ptr<std::uint32_t[]> made) const {
    auto& kept = orders[order == SiblingOrder::sorted];
    if (!kept) kept = std::move(made);
  }
  const Entry* all_entries() const { return entries.get(); }
  // numbers[p]: the node whose entry is all_entries()[p], for `trie`, the
  // index's own. Made at the first call, as few listings need it (du()'s
  // rows do): 4 bytes a node from then on. Throws std::bad_alloc.
  const NodeId* node_numbers(const PathTrie& trie) const;
  // first[t], for t up to `threads`: the first node of the t-th of
  // `threads` stretches of nodes whose runs hold about a `threads`-th of
  // the entries each; first[threads] is the number of nodes.
  std::vector<NodeId> runs_shared_out(unsigned threads) const;
  // Where the children of node `id` lie, as offsets into either layout.
  std::size_t run_begin(NodeId id) const { return starts[id]; }
  std::size_t run_end(NodeId id) const { return starts[id + 1]; }

  // Bytes of the C heap it holds: 20 a node, and 4 more for each order
  // kept and for the node numbers once made.
  std::size_t memory_bytes() const {
    const std::size_t kept = (orders[0] ? 1 : 0) + (orders[1] ? 1 : 0);
    return nodes * (sizeof(Entry) + sizeof(NodeId)) + kept * (nodes - 1) * sizeof(std::uint32_t) +
           (numbers ? (nodes - 1) * sizeof(NodeId) : 0);
  }

 private:
  // From how many nodes, and with how many threads at least, the index is
  // built over threads (see build_over_threads).
  static constexpr NodeId kBuiltOverThreadsFrom = NodeId{1} << 18;
  static constexpr unsigned kThreadsToBuildOver = 8;
  void build_over_threads(const PathTrie& trie, unsigned threads);
  // Thread t's stretch of the node numbers below `count`, the root left
  // out: [first, second).
  static std::pair<NodeId, NodeId> numbers_shared_out(NodeId count, unsigned t, unsigned threads);

  PageArray<Entry> entries;
  // The node numbers by position, once asked for (node_numbers).
  mutable PageArray<NodeId> numbers;
  // The kept orders: [0] hash, [1] sorted. Made by a const listing, as the
  // index itself is made by a const trie; so are `numbers`.
  mutable std::unique_ptr<std::uint32_t[]> orders[2];
  // starts[id]: where the run of id's children begins; starts[count]: the end
  // (and starts[count + 1] too).
  PageArray<NodeId> starts;
  std::size_t nodes = 0;
  std::size_t folders = 0;
};

}  // namespace tovrin
