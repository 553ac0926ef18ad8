// PathTrie: insertion, lookup and clearing.

#include "path_trie.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "child_index.hpp"
#include "folder_totals.hpp"
#include "path_components.hpp"

namespace tovrin {
namespace {

// The first block's size: a trie of a few paths takes 1 KiB of nodes.
constexpr NodeId kFirstBlockNodes = 64;

// Compares eight bytes at a time. Where a word's lowest byte comes first in memory, the lowest bit
// set in x ^ y lies in the first byte that differs: "abcdefgh" and "abcdXfgh" give 32 zero bits,
// so 4. The bytes left over are compared singly.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t limit = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  while (i + 8 <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
    i += 8;
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

PathTrie::Storage PathTrie::make_storage() {
  Storage made;
  made.children = ChildTable::make();
  auto* first = static_cast<TrieNode*>(std::malloc(kFirstBlockNodes * sizeof(TrieNode)));
  if (first == nullptr) throw std::bad_alloc();
  // The vector holds bare pointers that only release() frees, so until the block is in it, a
  // failure must free the block here.
  try {
    made.blocks.push_back(first);
  } catch (...) {
    std::free(first);
    throw;
  }
  made.first_block_capacity = kFirstBlockNodes;
  static constexpr char kEmptyKey[] = {0};
  // The root has an empty key and no parent. Its number also stands for "no such child" in the
  // lookups, which works because the root is nobody's child.
  first[kRootId] = {kEmptyKey, kNoNode, 0};
  return made;
}

// Frees the nodes, the table and the key bytes together, as nodes point into the keys. The marks
// and sizes are left, so clear() replaces the whole storage afterwards.
void PathTrie::release(Storage& storage) noexcept {
  for (TrieNode* block : storage.blocks) std::free(block);
  storage.blocks.clear();
  storage.children = ChildTable();
  storage.keys = KeyArena();
}

PathTrie::PathTrie(NodeId max_nodes) : storage(make_storage()), max_nodes(max_nodes) {}

PathTrie::~PathTrie() { release(storage); }

void PathTrie::clear() {
  // Made before anything is freed: if memory runs out here, the trie is left as it was.
  Storage fresh = make_storage();
  // From here on nothing throws.
  release(storage);
  storage = std::move(fresh);
  node_total = 1;
  // The chains hold numbers of nodes just freed; kept, they would start the next insertion or
  // lookup from one of them.
  forget(previous_path, previous_chain);
  forget(lookup_path, lookup_chain);
  note_change();
}

void PathTrie::swap(PathTrie& other) noexcept {
  std::swap(storage, other.storage);
  std::swap(node_total, other.node_total);
  std::swap(max_nodes, other.max_nodes);
  previous_path.swap(other.previous_path);
  previous_chain.swap(other.previous_chain);
  lookup_path.swap(other.lookup_path);
  lookup_chain.swap(other.lookup_chain);
  // Both take the larger count and then one more, so neither trie comes back to a count it had
  // before: 5 and 9 both become 10.
  change_count = other.change_count = std::max(change_count, other.change_count);
  note_change();
  other.note_change();
}

// Drops only the trie's own hold on the index: whoever shares the pointer keeps the old index
// alive.
void PathTrie::note_change() {
  ++change_count;
  drop_index();
}

// Built at the first request after a change, then shared by every caller until drop_index() lets
// it go.
std::shared_ptr<const ChildIndex> PathTrie::child_index() const {
  if (!kept_index) kept_index = std::make_shared<const ChildIndex>(*this);
  return kept_index;
}

// The climb meets the deepest key first, hence the reversal. The root adds no key, so its own list
// is empty.
std::vector<std::string_view> PathTrie::keys_of(NodeId id) const {
  std::vector<std::string_view> keys;
  for (NodeId at = id; at != kRootId; at = node(at).parent) keys.push_back(node(at).key_view());
  std::reverse(keys.begin(), keys.end());
  return keys;
}

// Looks up from the root each time and leaves the remembered chains alone. A path with no kept
// component, such as "" or ".", gives the root here, where find_prefix() gives nothing.
std::optional<NodeId> PathTrie::node_of_path(std::string_view path) const {
  NodeId current = kRootId;
  if (!path.empty() && path.front() == '/') {
    current = find_child(kRootId, kAbsoluteKey, hash_of(kRootId, kAbsoluteKey));
    if (current == kRootId) return std::nullopt;
  }
  bool missing = false;
  // Starting at byte 0 is right for absolute paths too: the leading '/' only yields an empty
  // component, which is dropped.
  for_each_component(path, 0, [&](std::string_view component, std::size_t) {
    current = find_child(current, component, hash_of(current, component));
    missing = current == kRootId;
    return !missing;
  });
  if (missing) return std::nullopt;
  return current;
}

// Swapped with empty ones, as clear() would keep the memory.
void PathTrie::forget(std::string& path, std::vector<ChainLink>& chain) noexcept {
  std::string().swap(path);
  std::vector<ChainLink>().swap(chain);
}

// The path and its chain describe each other, so a path too long to keep takes its chain with it.
void PathTrie::remember(std::string_view path, std::string& kept, std::vector<ChainLink>& chain) {
  if (path.size() <= kLongestRemembered) {
    kept.assign(path);
  } else {
    forget(kept, chain);
  }
}

void PathTrie::mark_folder(NodeId id) {
  if (marked_folder(id)) return;
  // One bit per node: node 70 is bit 6 of word 1. Words past the end of the vector stand for
  // unmarked nodes until a mark needs them.
  const std::size_t word = id / 64;
  if (word >= storage.folder_marks.size()) {
    // Grown by half again, as nodes are marked in increasing number.
    storage.folder_marks.reserve(std::max(word + 1, storage.folder_marks.size() * 3 / 2));
    storage.folder_marks.resize(word + 1, 0);
  }
  storage.folder_marks[word] |= std::uint64_t{1} << (id % 64);
  ++storage.marked;
  // A node with children is listed as a folder already. Without a kept
  // index no walk can be reading the current one: a mark is then taken to
  // make a leaf a folder, which costs nothing but a walk not yet started.
  if (kept_index && !kept_index->children_of(id).empty()) return;
  ++leaf_marks;
  drop_index();
}

std::size_t PathTrie::memory_bytes() const {
  std::size_t bytes = storage.blocks.capacity() * sizeof(TrieNode*);
  bytes += std::size_t{storage.first_block_capacity} * sizeof(TrieNode);
  // Only the first block can be smaller than kBlockSize, so it is counted apart from the others.
  if (!storage.blocks.empty()) bytes += (storage.blocks.size() - 1) * kBlockSize * sizeof(TrieNode);
  bytes += storage.children.memory_bytes();
  bytes += storage.keys.allocated_bytes();
  bytes += storage.folder_marks.capacity() * sizeof(std::uint64_t);
  bytes += previous_path.capacity() + previous_chain.capacity() * sizeof(ChainLink);
  bytes += lookup_path.capacity() + lookup_chain.capacity() * sizeof(ChainLink);
  if (kept_index) bytes += kept_index->memory_bytes();
  bytes += storage.sizes.capacity() * sizeof(std::uint64_t);
  bytes += storage.sized_marks.capacity() * sizeof(std::uint64_t);
  if (kept_totals) bytes += kept_totals->memory_bytes();
  return bytes;
}

// The hash is compared first, as it rules out most candidates without reading their keys. The
// parent must match too: the same key may occur below many folders.
NodeId PathTrie::find_child(NodeId parent, std::string_view key, std::uint32_t hash) const {
  return storage.children.find(hash, [&](NodeId id) {
    const TrieNode& candidate = node(id);
    return candidate.hash == hash && candidate.parent == parent && candidate.key_view() == key;
  });
}

// Makes room for node number `node_total`.
void PathTrie::reserve_node() {
  if (node_total >= max_nodes) throw std::bad_alloc();
  if (node_total < storage.first_block_capacity) return;
  if (storage.first_block_capacity < kBlockSize) {
    const NodeId capacity = storage.first_block_capacity * 2;
    // realloc may move the nodes, so no reference to one may be held across an addition. If it
    // fails, the old block is still there and still in use.
    void* grown = std::realloc(storage.blocks[0], std::size_t{capacity} * sizeof(TrieNode));
    if (grown == nullptr) throw std::bad_alloc();
    storage.blocks[0] = static_cast<TrieNode*>(grown);
    storage.first_block_capacity = capacity;
    return;
  }
  // A block made ahead (reserve_nodes) is there already.
  if ((node_total & kBlockMask) != 0 || (node_total >> kBlockShift) < storage.blocks.size()) return;
  // Room in the vector comes first, so that push_back cannot throw while the new block belongs to
  // nobody.
  storage.blocks.reserve(storage.blocks.size() + 1);
  auto* block = static_cast<TrieNode*>(std::malloc(std::size_t{kBlockSize} * sizeof(TrieNode)));
  if (block == nullptr) throw std::bad_alloc();
  storage.blocks.push_back(block);
}

void PathTrie::reserve_nodes(NodeId nodes) {
  if (nodes <= storage.first_block_capacity) return;
  if (storage.first_block_capacity < kBlockSize) {
    // At least doubled, so that small requests in a row do not copy the nodes each time, and never
    // more than one full block.
    const NodeId capacity = nodes < kBlockSize ? std::max(nodes, storage.first_block_capacity * 2) : kBlockSize;
    void* grown = std::realloc(storage.blocks[0], std::size_t{std::min(capacity, kBlockSize)} * sizeof(TrieNode));
    if (grown == nullptr) throw std::bad_alloc();
    storage.blocks[0] = static_cast<TrieNode*>(grown);
    storage.first_block_capacity = std::min(capacity, kBlockSize);
  }
  // Rounded up: kBlockSize + 1 nodes need 2 blocks. The limit max_nodes is not looked at here;
  // reserve_node() checks it for each node added.
  const std::size_t needed = (std::size_t{nodes} + kBlockMask) >> kBlockShift;
  storage.blocks.reserve(needed);
  while (storage.blocks.size() < needed) {
    auto* block = static_cast<TrieNode*>(std::malloc(std::size_t{kBlockSize} * sizeof(TrieNode)));
    if (block == nullptr) throw std::bad_alloc();
    storage.blocks.push_back(block);
  }
}

// Does not look for an existing child: the caller must know that `parent` has none with this key,
// or the trie would hold it twice.
NodeId PathTrie::add_child(NodeId parent, std::string_view key, std::uint32_t hash) {
  // Everything that may fail comes first, so a failure adds nothing.
  if (storage.children.full(node_total)) {
    storage.children.grow(node_total, [this](NodeId id) { return node(id).hash; });
  }
  reserve_node();
  const char* stored = storage.keys.store(key);
  const NodeId id = node_total++;
  node_at(id) = {stored, parent, hash};
  // Only noted here; the callers go on to settle_hash() when their own additions are done.
  if (storage.children.add(hash, id) && !storage.strong_hash) storage.probed_long = true;
  note_change();
  return id;
}

NodeId PathTrie::insert(std::string_view path) {
  if (path.empty()) return kRootId;
  // A path makes at most one node per byte, so the costly count is needed only when its length
  // reaches the room left. Throwing here, before the first addition, keeps half a path from being
  // inserted.
  if (path.size() >= max_nodes - node_total && count_new_nodes(path) > max_nodes - node_total) {
    throw std::bad_alloc();
  }
  const std::size_t kept =
      shared_links(path, previous_path, previous_chain.data(), previous_chain.size());
  try {
    previous_chain.resize(kept);
    NodeId current = kRootId;
    std::size_t start = 0;
    // Goes on from the deepest folder shared with the previous path. After "a/b/c", "a/b/d" keeps
    // the links ending at 1 and 3, starts at byte 3, drops the empty component there and looks up
    // only "d".
    if (kept > 0) {
      current = previous_chain.back().id;
      start = previous_chain.back().end;
    } else if (path.front() == '/') {
      const std::uint32_t hash = hash_of(kRootId, kAbsoluteKey);
      current = find_child(kRootId, kAbsoluteKey, hash);
      if (current == kRootId) current = add_child(kRootId, kAbsoluteKey, hash);
      // The "/" branch ends at byte 1, and gets a link like any component, so the next absolute
      // path can skip its lookup.
      previous_chain.push_back({1, current});
      start = 1;
    }
    // Once a component is new, everything below it is new too: no lookups.
    bool fresh = false;
    for_each_component(path, start, [&](std::string_view component, std::size_t end) {
      const std::uint32_t hash = hash_of(current, component);
      NodeId child = fresh ? kRootId : find_child(current, component, hash);
      if (child == kRootId) {
        child = add_child(current, component, hash);
        fresh = true;
      }
      current = child;
      previous_chain.push_back({end, current});
      return true;
    });
    // "a/" marks "a" as a folder even if nothing is ever put below it. "./" reaches no node but
    // the root, which is not marked.
    if (path.back() == '/' && current != kRootId) mark_folder(current);
    remember(path, previous_path, previous_chain);
    settle_hash();
    return current;
  } catch (...) {
    // The chain may describe a path that was only partly inserted.
    previous_chain.clear();
    previous_path.clear();
    settle_hash();
    throw;
  }
}

// A component that ends where both paths agree, with a boundary in both, is
// the same component of the same folder.
std::size_t PathTrie::shared_links(std::string_view path, std::string_view previous,
                                   const ChainLink* links, std::size_t count) {
  const std::size_t common = common_prefix(path, previous);
  std::size_t kept = 0;
  while (kept < count) {
    const std::size_t end = links[kept].end;
    // After "a/b", the path "a/bc" agrees up to byte 3, but a 'c' follows there, so "b" is not
    // shared. The last test is for the "/" branch, whose link ends at 1 with no separator after
    // it: "/a" and "/b" share it.
    const bool shared = end < common || (end == common && (end == path.size() || path[end] == '/' ||
                                                           path[end - 1] == '/'));
    if (!shared) break;
    ++kept;
  }
  return kept;
}

// `nodes` is the total wanted, not the number to add. Only the table grows; the blocks are left to
// reserve_nodes().
void PathTrie::reserve(NodeId nodes) {
  if (nodes > node_total && storage.children.full(nodes - 1)) {
    storage.children.grow(node_total, [this](NodeId id) { return node(id).hash; }, nodes);
  }
}

// The number returned stays right even if settle_hash() rehashes: that changes the nodes' hashes,
// not their numbers.
NodeId PathTrie::find_or_add_child(NodeId parent, std::string_view key) {
  const std::uint32_t hash = hash_of(parent, key);
  NodeId found = find_child(parent, key, hash);
  if (found == kRootId) {
    found = add_child(parent, key, hash);
    settle_hash();
  }
  return found;
}

// Saves the lookup, so it is only for a key the caller knows to be new below `parent`.
NodeId PathTrie::add_new_child(NodeId parent, std::string_view key) {
  const NodeId added = add_child(parent, key, hash_of(parent, key));
  settle_hash();
  return added;
}

void PathTrie::hash_strongly() {
  if (storage.strong_hash) return;
  // The new table first, from hashes worked out afresh; the nodes take
  // them only once nothing can fail.
  auto strong = [this](NodeId id) {
    const TrieNode& at = node(id);
    return child_hash(at.parent, at.key_view(), true);
  };
  storage.children.grow(node_total, strong);
  // The root is left out, having no parent to hash with. The order does not matter, as strong()
  // reads a node's parent and key and never its old hash.
  for (NodeId id = 1; id < node_total; ++id) node_at(id).hash = strong(id);
  storage.strong_hash = true;
}

void PathTrie::rehash_after_long_probe() noexcept {
  // Cleared before the attempt, so that after a failure it is the next long probe that leads to
  // another try, not every insertion.
  storage.probed_long = false;
  try {
    hash_strongly();
  } catch (const std::bad_alloc&) {
    // The quick hash still finds every node, only slowly.
  }
}

void PathTrie::merge(const PathTrie& other, const Pause& pause) {
  // Merging a trie into itself would change nothing.
  if (&other == this) return;
  // By number, so each node's parent is mapped before it (path_trie.hpp).
  std::vector<NodeId> mapped(other.node_count());
  // mapped[i] is this trie's number for the other's node i. If the other's "a" is 1 and it is 7
  // here, mapped[1] is 7, and the children of 1 are sought below 7.
  mapped[kRootId] = kRootId;
  for (NodeId id = 1; id < other.node_count(); ++id) {
    // If the pause throws, the nodes merged so far stay.
    if (id % kStepsBetweenPauses == 0 && pause) pause();
    const TrieNode& node = other.node(id);
    mapped[id] = find_or_add_child(mapped[node.parent], node.key_view());
    if (other.marked_folder(id)) mark_folder(mapped[id]);
    // The other trie's sizes win, as a dict's update() keeps the new value.
    if (other.has_node_size(id)) set_node_size(mapped[id], other.node_size(id));
  }
}

bool PathTrie::same_contents(const PathTrie& other, const Pause& pause) const {
  // Comparing the counts is cheap and settles most differences before the walk.
  if (size() != other.size() || storage.marked != other.storage.marked || storage.sized != other.storage.sized) {
    return false;
  }
  // Each node of this trie, found in the other by its parent's match and
  // its key, by number, so each parent is matched before its children
  // (path_trie.hpp). Equal sizes make a one-way match enough.
  std::vector<NodeId> mapped(node_count());
  mapped[kRootId] = kRootId;
  for (NodeId id = 1; id < node_count(); ++id) {
    if (id % kStepsBetweenPauses == 0 && pause) pause();
    const TrieNode& mine = node(id);
    const std::string_view key = mine.key_view();
    const NodeId parent = mapped[mine.parent];
    // Hashed by the other trie's own rule: one of the two may have gone over to the strong hash
    // while the other has not.
    const NodeId theirs = other.find_child(parent, key, other.hash_of(parent, key));
    // The missing node is tested first, so that the marks and sizes of the root are not compared
    // in its place.
    if (theirs == kRootId || marked_folder(id) != other.marked_folder(theirs) ||
        has_node_size(id) != other.has_node_size(theirs) || node_size(id) != other.node_size(theirs)) {
      return false;
    }
    mapped[id] = theirs;
  }
  return true;
}

std::size_t PathTrie::count_new_nodes(std::string_view path) const {
  std::size_t count = 0;
  NodeId current = kRootId;
  auto count_link = [&](std::string_view key) {
    // kNoNode means that the path has left the trie: from there on each key counts without a
    // lookup. With only "a" stored, "a/b/c" counts 2.
    if (current != kNoNode) {
      const NodeId child = find_child(current, key, hash_of(current, key));
      current = child == kRootId ? kNoNode : child;
    }
    if (current == kNoNode) ++count;
  };
  // Reads the first byte, so the path must not be empty; insert() has returned by then for an
  // empty one.
  if (path.front() == '/') count_link(kAbsoluteKey);
  for_each_component(path, 0, [&](std::string_view component, std::size_t) {
    count_link(component);
    return true;
  });
  return count;
}

// Works as insert() does, from a chain of its own, so that lookups and insertions in turn do not
// spoil each other's. Nodes added since leave the chain right, as numbers do not change.
std::optional<NodeId> PathTrie::find_prefix(std::string_view path) {
  const std::size_t kept = shared_links(path, lookup_path, lookup_chain.data(), lookup_chain.size());
  NodeId current = kRootId;
  try {
    lookup_chain.resize(kept);
    std::size_t start = 0;
    if (kept > 0) {
      current = lookup_chain.back().id;
      start = lookup_chain.back().end;
    }
    bool missing = false;
    // The absolute branch is looked up only when no link is shared; otherwise the first shared
    // link already is that branch.
    if (kept == 0 && !path.empty() && path.front() == '/') {
      current = find_child(kRootId, kAbsoluteKey, hash_of(kRootId, kAbsoluteKey));
      missing = current == kRootId;
      lookup_chain.push_back({1, current});
      start = 1;
    }
    if (!missing) {
      for_each_component(path, start, [&](std::string_view component, std::size_t end) {
        current = find_child(current, component, hash_of(current, component));
        missing = current == kRootId;
        lookup_chain.push_back({end, current});
        return !missing;
      });
    }
    // Links are kept only for a path found whole: a shared link is then
    // always a node that exists.
    if (current == kRootId) {
      // Also taken for a path that names no node, such as ".". clear() keeps the capacity for the
      // next lookup.
      lookup_chain.clear();
      lookup_path.clear();
    } else {
      remember(path, lookup_path, lookup_chain);
    }
  } catch (...) {
    // The links may already belong to the new path while lookup_path is still the old one, so both
    // go.
    lookup_chain.clear();
    lookup_path.clear();
    throw;
  }
  if (current == kRootId) return std::nullopt;
  return current;
}

}  // namespace tovrin
