// File: path_trie.hpp
// PathTrie: a set of slash-separated paths stored as a tree of components,
// in which every distinct path prefix is held exactly once.
//
// The core's layout and the rules every part of it relies on
// ------------------------------------------------------------
// Paths. A path is read by the one rule of path_components.hpp: split at
//   '/', empty components and "." dropped, ".." kept, "/" a key only
//   directly below the root, where absolute paths hang.
//
// Nodes. Every prefix is a node (trie_node.hpp): the address of its key, its
//   parent's number and the hash that placed it in the child table, 16
//   bytes. Nodes are numbered from 0 (the root, the empty path) in the order
//   they are made, and kept in blocks by number.
//
// Keys. A node's key is a record in the key arena (key_arena.hpp): its
//   length as a varint (varint.hpp), then its bytes. Records never move.
//
// The child table (child_table.hpp) holds every node but the root, keyed by
//   the hash of (parent, key); it is how a child is found. The hash is the
//   quick keyed one until an insertion probes unusually far, the sign of
//   names chosen to collide: the table is then built again with SipHash
//   (keyed_hash.hpp), for good, at the end of that call. No node holds its
//   children: the first listing, walk or query after a change gathers them
//   into runs (child_index.hpp), kept until the next change, and each puts
//   a copy of a run in the chosen order of siblings (sibling_order.hpp).
//
// Growth only. Between two calls of `clear`, nodes are only added: none is
//   removed, moved to another number or given another key, and a key's
//   bytes stay where they are. So a child's number is always greater than
//   its parent's: a pass over nodes by number meets every parent before its
//   children. The child index, the state saver and loader, merging and
//   equality all rely on this.
//
// Folder marks. A node may be marked as a folder (a path inserted with a
//   trailing '/'); a mark is only ever added, like a node.
//
// Changes. `changes()` counts every added node, every `clear` and `swap`,
//   and each of them drops the kept child index. Anything that reads nodes
//   or keys across a point where other code may run (a walk between two
//   steps; in the Python module, any point where Python code runs, see
//   module/python_reentry.hpp) compares it with the value it started from,
//   and stops before touching a node again if it moved: a `clear` frees
//   every node and key at once. A new folder mark changes no node: only a
//   mark that makes a leaf a folder changes what a listing of folders
//   yields, so only those are counted, apart (`changes(true)`), and only
//   they drop the kept index, whose entries tell marked leaves.
//
// Sizes. A node may carry a size (a file's bytes, as a listing gives it):
//   the one given with the last insertion that gave one. Sizes are kept
//   beside the nodes, by number, and take no memory until the first is
//   given. A new size changes no node and ends no walk: it is counted
//   apart (`size_changes()`) and drops only the kept totals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_table.hpp"
#include "key_arena.hpp"
#include "pause.hpp"
#include "trie_node.hpp"
#include "zeroed_words.hpp"

namespace tovrin {

class ChildIndex;
class FolderTotals;

// A set of paths, laid out as the block above describes. Its members are
// defined in path_trie.cpp, but for those that build on the batches and
// totals above it, a file each: insert_batch (batch_insert.cpp),
// insert_in_parallel with the joining of its parts (parallel_insert.cpp),
// and the sizes with their totals (path_trie_sizes.cpp).
class PathTrie {
 public:
  // The most nodes a trie holds, the root included, unless a smaller limit
  // is given (tests use one). Node numbers are 32 bits, and two values are
  // taken (kNoNode, and ChildIndex's mark of a folder leaf); 3 * 2^30 also
  // keeps every count of nodes, and every offset into the child index, far
  // from the end of the range.
  static constexpr NodeId kMaxNodes = NodeId{3} << 30;

  PathTrie() : PathTrie(kMaxNodes) {}
  explicit PathTrie(NodeId max_nodes);
  PathTrie(const PathTrie&) = delete;
  PathTrie& operator=(const PathTrie&) = delete;
  ~PathTrie();

  // Adds `path` and all its prefixes. The trie keeps its own copy of every
  // key. A path that ends in '/' names a folder (the way `tar -t` lists an
  // empty directory): its node is marked as one, and counts as a folder
  // even with nothing below it. Throws std::bad_alloc when memory runs out
  // (what was added before that stays, as if a shorter path had been
  // inserted), and when the path would take the trie past its limit of
  // nodes (the trie is then as it was). Returns the path's node: the root
  // for a path with no components.
  NodeId insert(std::string_view path);

  // How many paths insert_batch looks up at once: enough misses in flight
  // to keep the memory system busy, few enough that the batch's state stays
  // in the first-level cache.
  static constexpr std::size_t kBatchSize = 32;
  // From how many nodes on insert_batch looks paths up together: measured
  // on listings of 133k to 3M paths on an 8 MiB last-level cache, one by
  // one is as fast or faster below about 600k nodes in either order, and
  // batches win from about a million on (shuffled by a tenth at 1M, a
  // third at 2M).
  static constexpr NodeId kBatchFrom = NodeId{3} << 18;
  // Sets that threshold: tests and the fuzzer use 0, so that small tries
  // take the batched way too.
  void look_up_batches_from(NodeId nodes) { batch_from = nodes; }
  // Whether insert_batch looks its paths up together at this size; if not,
  // a caller may as well insert each path as it comes.
  bool batches_pay() const { return node_total >= batch_from; }

  // Inserts `count` paths (at most kBatchSize) exactly as `insert` would,
  // one after the other: the same nodes, numbered the same. Once the trie
  // batches_pay(), it first looks up how far each path already exists, all
  // of them at once and without waiting on any one read from memory, so
  // that the misses of a large trie overlap instead of queueing. If an
  // insertion throws, the paths before it stay inserted, and none after
  // it is. With `ends`, each path's node goes to its place there.
  void insert_batch(const std::string_view* paths, std::size_t count, NodeId* ends = nullptr);

  // From how many paths on insert_in_parallel splits a batch: below that,
  // starting the threads and joining their work costs more than it saves.
  static constexpr std::size_t kParallelFrom = std::size_t{1} << 18;
  // The same for the paths of an Arrow column, which are read in place
  // (nothing is copied before they are split), when they do not look like
  // a listing in the order of a walk (parallel_insert.cpp): from 100,000
  // shuffled paths of a real list on 2-15 threads, the split took 0.57-0.75
  // of one thread's time; in `find` order, one thread stays faster up to
  // kParallelFrom.
  static constexpr std::size_t kParallelColumnFrom = 100000;

  // Inserts `count` paths with `threads` threads, if there are enough of
  // them to be worth it (and returns true); the listing is then the same,
  // in every order, as after inserting them one by one, though nodes are
  // numbered otherwise (see parallel_insert.cpp). Returns false, having
  // done nothing, for a batch better inserted one by one. The trie must not
  // be used by anything else meanwhile. Throws std::bad_alloc. With
  // `ends`, each path's node goes to its place there. `from`: the fewest
  // paths split (kParallelFrom or kParallelColumnFrom).
  bool insert_in_parallel(const std::string_view* paths, std::size_t count, unsigned threads,
                          NodeId* ends = nullptr, std::size_t from = kParallelFrom);

  // The node of `path`, read as `insert` reads it: the root for a path with
  // no components (the empty path, "."), nothing if the trie does not hold
  // it. Unlike find_prefix, it keeps no state between calls.
  std::optional<NodeId> node_of_path(std::string_view path) const;
  // The child `key` of node `parent`, or kNoNode: one look in the child
  // table.
  NodeId child_of(NodeId parent, std::string_view key) const { return find_child(parent, key, hash_of(parent, key)); }

  // The children of every node, built at the first call after a change and
  // kept until the next one. Throws std::bad_alloc.
  std::shared_ptr<const ChildIndex> child_index() const;

  // The node of the prefix `path`, read as `insert` reads it; nothing if the
  // trie does not hold it. The empty path and "." name the root, which is
  // not a stored prefix: they give nothing. Like insertion, a lookup starts
  // below the deepest folder it shares with the previous lookup.
  std::optional<NodeId> find_prefix(std::string_view path);

  // The child `key` of `parent`, made if missing. `key` must be a kept
  // component ("/" only below the root). Throws as `insert` does.
  NodeId find_or_add_child(NodeId parent, std::string_view key);

  // Adds the child `key` of `parent`, which must have no child of that name
  // yet (a parent without children, say). Throws as `insert` does.
  NodeId add_new_child(NodeId parent, std::string_view key);

  // Adds every prefix `other` holds, as if its listing were inserted in the
  // order its nodes were made, marks the folders it marks and gives its
  // sizes (replacing this trie's). Throws
  // std::bad_alloc, or what `pause` throws; what was added stays. `pause`
  // must change neither trie.
  void merge(const PathTrie& other, const Pause& pause = {});

  // Whether both tries hold the same prefixes, mark the same of them as
  // folders and give them the same sizes, whatever the order they were inserted in. Throws what `pause`
  // throws; `pause` must change neither trie.
  bool same_contents(const PathTrie& other, const Pause& pause = {}) const;

  // Exchanges the contents of two tries. Both count it as a change, so no
  // walk over either goes on over nodes that are no longer its trie's.
  void swap(PathTrie& other) noexcept;

  // Grows the child table to hold `nodes` nodes in all, so that adding
  // them never rebuilds it (the blocks of nodes still grow as they fill).
  // Throws std::bad_alloc and is then unchanged.
  void reserve(NodeId nodes);

  // Empties the trie, releasing every node at once. If the new empty tree
  // cannot be allocated, throws std::bad_alloc and leaves the trie as it was.
  void clear();

  // Nodes below the root: the number of paths in the listing.
  std::size_t size() const { return node_total - 1; }
  // Nodes, the root included; valid ids run from 0 to this, exclusive.
  NodeId node_count() const { return node_total; }
  const TrieNode& node(NodeId id) const {
    return storage.blocks[id >> kBlockShift][id & kBlockMask];
  }

  // The keys of node `id` and its ancestors, from the top down: what its
  // path is made of.
  std::vector<std::string_view> keys_of(NodeId id) const;

  // Whether node `id` was named with a trailing '/' (see insert). A node
  // with children is a folder whether it is marked or not.
  bool marked_folder(NodeId id) const {
    const std::size_t word = id / 64;
    return word < storage.folder_marks.size() && (storage.folder_marks[word] >> (id % 64) & 1) != 0;
  }
  // Marks node `id` as a folder. Throws std::bad_alloc and is then unchanged.
  void mark_folder(NodeId id);
  // Whether any node is marked.
  bool has_marked_folders() const { return storage.marked != 0; }

  // Whether the child table has moved to the strong hash (see the top of
  // this file).
  bool hashes_strongly() const { return storage.strong_hash; }
  // Moves it there now. Throws std::bad_alloc and is then unchanged.
  void hash_strongly();

  // Counts the changes that may invalidate a walk: every node added, every
  // `clear` and `swap`. An insertion that adds nothing leaves it alone, and
  // so does a new folder mark. With `folders`, the count a listing of
  // folders compares also moves when a mark makes a leaf a folder. Both
  // counts only grow.
  std::uint64_t changes(bool folders = false) const {
    return folders ? change_count + leaf_marks : change_count;
  }

  // The size given to node `id`, if any (see the top of this file).
  bool has_node_size(NodeId id) const {
    const std::size_t word = id / 64;
    return word < storage.sized_marks.size() && (storage.sized_marks[word] >> (id % 64) & 1) != 0;
  }
  // 0 for a node without a size.
  std::uint64_t node_size(NodeId id) const { return id < storage.sizes.size() ? storage.sizes[id] : 0; }
  // Gives node `id` the size `size`, replacing any before. Throws
  // std::bad_alloc and is then unchanged.
  void set_node_size(NodeId id, std::uint64_t size);
  // How many nodes carry a size.
  std::size_t sized_count() const { return storage.sized; }
  // Counts every size given; only grows.
  std::uint64_t size_changes() const { return size_change_count; }

  // Inserts `count` paths as insert_paths does, then gives each path's node
  // the size at the same place in `sizes`, in order, so that of a path given
  // twice the last size stays. Throws std::bad_alloc: the paths may then be
  // inserted with none, some or all of their sizes.
  void insert_with_sizes(const std::string_view* paths, const std::uint64_t* sizes,
                         std::size_t count, unsigned threads);

  // How many files and bytes lie at or below every node, worked out at the
  // first call after a change or a new size and kept until the next one,
  // with the child index they were worked out beside. Throws
  // std::bad_alloc.
  std::shared_ptr<const FolderTotals> totals() const;

  // Bytes taken by the keys, their lengths included (a bound: the arena's
  // blocks).
  std::size_t key_bytes() const { return storage.keys.allocated_bytes(); }

  // Bytes of the C heap this trie holds, its kept child index included.
  std::size_t memory_bytes() const;

 private:
  // Nodes are kept in blocks of 2^14 (256 KiB): large enough that one
  // malloc serves many nodes, small enough that growing never copies the
  // nodes made so far, which would double the peak memory of a large trie.
  // The first block starts small and doubles until it is full size, so
  // that a small trie stays small.
  static constexpr unsigned kBlockShift = 14;
  static constexpr NodeId kBlockSize = NodeId{1} << kBlockShift;
  static constexpr NodeId kBlockMask = kBlockSize - 1;

  // A node of the previous path, and where its component ended there.
  struct ChainLink {
    std::size_t end;
    NodeId id;
  };

  // The previous path is kept for the next call to resume from only when it
  // is at most this long: a path of hundreds of megabytes (one huge line)
  // would otherwise be held twice, as a key and as its copy here.
  static constexpr std::size_t kLongestRemembered = std::size_t{1} << 16;

  // Everything `clear` drops at once.
  struct Storage {
    std::vector<TrieNode*> blocks;    // of kBlockSize nodes; block 0 grows until full
    NodeId first_block_capacity = 0;
    ChildTable children;  // a node holds the hash that placed it here
    KeyArena keys;
    // A bit per node, by number: the nodes marked as folders. Empty until
    // the first mark, and as long as the last marked node needs.
    std::vector<std::uint64_t> folder_marks;
    std::size_t marked = 0;
    // The child table's hash (child_hash's `strong`), and whether a long
    // probe asks for the strong one at the end of the call.
    bool strong_hash = false;
    bool probed_long = false;
    // Sizes by node number, and a bit per node for those given one: both
    // empty until the first size, then as long as the last sized node
    // needs.
    ZeroedWords sizes;
    ZeroedWords sized_marks;
    std::size_t sized = 0;
  };

  static Storage make_storage();
  static void release(Storage& storage) noexcept;

  // One path of a batch, looked up (batch_insert.cpp).
  struct BatchWalk;

  // The hash that places the child `key` of `parent` in the child table.
  std::uint32_t hash_of(NodeId parent, std::string_view key) const {
    return child_hash(parent, key, storage.strong_hash);
  }
  // Moves to the strong hash if an insertion since the last call probed
  // long; a failure to allocate the new table leaves the quick one. Called
  // at the end of every call that adds nodes: while a call runs, hashes
  // worked out ahead (a batch's) must stay those of the table.
  void settle_hash() noexcept {
    if (storage.probed_long) rehash_after_long_probe();
  }
  void rehash_after_long_probe() noexcept;
  NodeId find_child(NodeId parent, std::string_view key, std::uint32_t hash) const;
  // How far `path` agrees with the path `links` were made for: the number
  // of links it can reuse.
  static std::size_t shared_links(std::string_view path, std::string_view previous,
                                  const ChainLink* links, std::size_t count);
  // Takes `walk` one step further: a read from memory asked for, or one
  // that was asked for before used.
  void advance_walk(BatchWalk& walk, const BatchWalk* before) const;
  // The nodes a batch adds, worked out before any is added.
  struct BatchPlan;
  // Joins the tries built from the shares of a batch split over threads
  // into this one, reading and writing the storage above
  // (parallel_insert.cpp).
  friend struct PartJoiner;
  // Makes room for nodes up to number `nodes` - 1. Throws std::bad_alloc.
  void reserve_nodes(NodeId nodes);
  // Makes room for the sizes of nodes up to number `nodes` - 1. Throws
  // std::bad_alloc and is then unchanged.
  void reserve_sizes(std::size_t nodes);
  // What insert_in_parallel falls back on.
  void insert_one_by_one(const std::string_view* paths, std::size_t count, NodeId* ends);
  // Works out the nodes that inserting the walked paths adds, in order, in
  // `plan`; up to the first path that would take the trie past its limit
  // of nodes, whose number it returns (`count` if none would).
  std::size_t plan_batch(const BatchWalk* walks, std::size_t count, BatchPlan& plan) const;
  // Adds what `plan` holds for its first `count` paths, as inserting them
  // one by one would.
  void add_planned(const BatchWalk* walks, std::size_t count, const BatchPlan& plan);
  TrieNode& node_at(NodeId id) { return storage.blocks[id >> kBlockShift][id & kBlockMask]; }
  NodeId add_child(NodeId parent, std::string_view key, std::uint32_t hash);
  // Counts a change, and drops the kept child index and totals.
  void note_change();
  // Drops the kept child index, and the totals worked out beside it.
  void drop_index() noexcept {
    // Called for every node added: most often there is nothing to drop.
    if (kept_index) kept_index.reset();
    if (kept_totals) kept_totals.reset();
  }
  void reserve_node();
  std::size_t count_new_nodes(std::string_view path) const;
  // Forgets the previous path (of insertion, or of lookup) and gives back
  // the memory its copy held.
  static void forget(std::string& path, std::vector<ChainLink>& chain) noexcept;
  // Keeps `path` as the previous one, unless it is too long to be worth it.
  static void remember(std::string_view path, std::string& kept, std::vector<ChainLink>& chain);

  Storage storage;
  NodeId node_total = 1;
  NodeId max_nodes;
  NodeId batch_from = kBatchFrom;
  std::uint64_t change_count = 0;
  // Marks that made a leaf a folder (see changes()). Never reset, not even
  // by `clear` or `swap`, so that `changes(true)` never comes back to a
  // value it had.
  std::uint64_t leaf_marks = 0;
  // The child index as of `changes()`, or nothing.
  mutable std::shared_ptr<const ChildIndex> kept_index;
  // The totals as of the kept index and `size_changes()`, or nothing.
  mutable std::shared_ptr<const FolderTotals> kept_totals;
  std::uint64_t size_change_count = 0;
  // Sorted input repeats the folders of the previous path: insertion starts
  // below the deepest one it shares.
  std::string previous_path;
  std::vector<ChainLink> previous_chain;
  // The same for lookups.
  std::string lookup_path;
  std::vector<ChainLink> lookup_chain;
};

}  // namespace tovrin
