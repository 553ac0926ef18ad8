// PathTrie::insert_in_parallel: a large batch of paths split over threads,
// with the same listing in every order as inserting them one by one.
//
// What a listing shows of insertion is, for each folder, its children in
// the order they were first inserted (in the hash order too, which is
// worked out from it). So the batch is split by the folder at a chosen
// depth (a group): every path of a group goes to the same part, and each
// part keeps its paths in input order. Then the children of every folder
// at or below that depth are made by one part, in input order.
//
//  1. The depth and the parts are chosen from a sample of the paths: the
//     shallowest depth at which the groups can be shared out evenly (the
//     paths under one top folder are often most of a listing).
//  2. The groups, a slice of the batch a thread: each path's group, and
//     where each group (and each path that ends at or above the depth)
//     first comes.
//  3. The spine, on the calling thread: the groups' folders and the paths
//     that end above them are inserted in the order they first come, which
//     gives the folders above the groups their children in input order.
//     Each group then goes to a part, largest first to the emptiest part.
//  4. The parts, several a thread (each thread takes the next part left):
//     each inserts its paths, in input order, into a trie of its own.
//  5. The join, on the calling thread: each part's nodes are added after
//     the trie's, a part after the other, in the order the part made them
//     (so children stay after their parents); below a node the join added,
//     nothing is looked up. The parts' keys are taken over as they are.
// Nodes are numbered otherwise than one-by-one insertion would number them,
// which nothing but the saved state shows, and the state loads to an equal
// trie.

#include <algorithm>
#include <memory>
#include <string>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "path_batch.hpp"
#include "path_components.hpp"
#include "path_trie.hpp"
#include "thread_pool.hpp"
#include "walk_order.hpp"

namespace tovrin {
namespace {

// How many paths the split is chosen from.
constexpr std::size_t kSampled = 4096;
// How many parts a batch is split into for each thread, each thread taking
// the next part left when it is done with one. On a machine shared with
// other work some threads run slower than others, and the slowest part
// holds the join back; and fewer parts in the making at once keep less of
// their tables in the shared cache. Measured on 15 threads, 4 or 8 parts
// each made a 5M-10M path update 10-25% faster than one; on 2 and 4
// threads all were alike.
constexpr unsigned kPartsPerThread = 8;
// The deepest folders a batch is split by.
constexpr std::size_t kDeepestSplit = 8;
// A split is taken once its largest part would hold at most this much more
// than an even share (in tenths): the shallower the split, the fewer
// folders the spine inserts.
constexpr std::size_t kEvenEnough = 11;

constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

// How many paths ahead a loop over a batch asks for a path's first bytes:
// the paths of a Python list lie wherever their objects do, and in a
// shuffled list each read of one is a cache miss, which a thread that
// waits for each in turn pays in full.
constexpr std::size_t kPathsAhead = 16;

// Where the first `depth` components of `path` end (the absolute branch is
// the first of an absolute path); kWhole if the path has no component
// below them.
std::size_t group_end(std::string_view path, std::size_t depth) {
  std::size_t seen = 0;
  std::size_t start = 0;
  if (!path.empty() && path.front() == '/') {
    seen = 1;
    start = 1;
  }
  std::size_t end = seen == depth ? 1 : kWhole;
  bool below = false;
  for_each_component(path, start, [&](std::string_view, std::size_t stop) {
    if (seen == depth) {
      below = true;
      return false;
    }
    if (++seen == depth) end = stop;
    return true;
  });
  return below ? end : kWhole;
}

// Shares groups of the given sizes out over `parts`, largest first, each
// to the part that holds least so far; returns each group's part and the
// fullest part's size.
std::size_t share_out(const std::vector<std::size_t>& sizes, unsigned parts,
                      std::vector<unsigned>& part_of) {
  std::vector<std::size_t> order(sizes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  std::vector<std::size_t> held(parts, 0);
  part_of.assign(sizes.size(), 0);
  for (const std::size_t group : order) {
    const auto least = static_cast<unsigned>(std::min_element(held.begin(), held.end()) - held.begin());
    part_of[group] = least;
    held[least] += sizes[group];
  }
  return *std::max_element(held.begin(), held.end());
}

// The split a sample suggests: the depth of the groups.
struct Split {
  std::size_t depth = 0;
};

Split choose_split(const std::string_view* paths, std::size_t count, unsigned parts) {
  const std::size_t sampled = std::min(count, kSampled);
  Split best;
  std::size_t best_fullest = kWhole;
  for (std::size_t depth = 1; depth <= kDeepestSplit; ++depth) {
    std::unordered_map<std::string_view, std::size_t> index;
    std::vector<std::size_t> sizes;
    std::size_t grouped = 0;
    for (std::size_t i = 0; i < sampled; ++i) {
      const std::string_view path = paths[i * count / sampled];
      const std::size_t end = group_end(path, depth);
      if (end == kWhole) continue;
      const auto [at, added] = index.try_emplace(path.substr(0, end), sizes.size());
      if (added) sizes.push_back(0);
      ++sizes[at->second];
      ++grouped;
    }
    // Paths that end above the groups are inserted by the spine, alone:
    // they count as a part of their own.
    std::vector<unsigned> part_of;
    const std::size_t fullest = std::max(share_out(sizes, parts, part_of), sampled - grouped);
    if (fullest < best_fullest) {
      best_fullest = fullest;
      best.depth = depth;
    }
    if (fullest * parts * 10 <= sampled * kEvenEnough) break;
  }
  return best;
}

// A folder's path as a listing spells it: two spellings of one folder
// ("a//b/", "./a/b") give the same.
std::string spelled_as_listed(std::string_view path) {
  std::string spelled(path.empty() || path.front() != '/' ? "" : "/");
  for_each_component(path, 0, [&](std::string_view component, std::size_t) {
    if (!spelled.empty() && spelled.back() != '/') spelled.push_back('/');
    spelled.append(component);
    return true;
  });
  return spelled;
}

// What a slice of the batch finds: each path's group, and each group's
// bytes, first path and number of paths. A path that ends at or above the
// split is a group of its own, inserted whole; a group folder spelled the
// same as such a path is the same group, since inserting either makes the
// same nodes.
struct SliceGroups {
  static constexpr std::uint32_t kWholeBit = std::uint32_t{1} << 31;
  std::vector<std::uint32_t> group_of;  // by path of the slice, kWholeBit if whole
  std::vector<std::string_view> names;
  std::vector<std::size_t> first;
  std::vector<std::size_t> paths;  // how many of its paths are not whole
  std::vector<std::uint32_t> global;  // each group's number in the whole batch
  std::vector<std::vector<std::uint32_t>> part_paths;  // by part, in input order
};

void find_groups(const std::string_view* paths, std::size_t begin, std::size_t end,
                 std::size_t depth, SliceGroups& out) {
  std::unordered_map<std::string_view, std::uint32_t> index;
  out.group_of.resize(end - begin);
  std::string_view last;
  std::uint32_t last_group = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (i + kPathsAhead < end) __builtin_prefetch(paths[i + kPathsAhead].data());
    const std::string_view path = paths[i];
    const std::size_t stop = group_end(path, depth);
    const bool whole = stop == kWhole;
    const std::string_view name = whole ? path : path.substr(0, stop);
    if (i == begin || name != last) {
      const auto [at, added] = index.try_emplace(name, static_cast<std::uint32_t>(out.names.size()));
      if (added) {
        out.names.push_back(name);
        out.first.push_back(i);
        out.paths.push_back(0);
      }
      last = name;
      last_group = at->second;
    }
    if (!whole) ++out.paths[last_group];
    out.group_of[i - begin] = last_group | (whole ? SliceGroups::kWholeBit : 0);
  }
}

}  // namespace

// The steps of joining the parts into the trie, each on the storage of
// the trie (a friend of PathTrie's).
struct PartJoiner {
  // What joining a part needs: each of its nodes as the trie numbers it,
  // whether the trie held it before (only then can it have children there
  // already), and the hash of each new one.
  //
  // The child table is filled by the join's threads at once, each
  // its own stretch of the table's groups: the nodes whose probe starts
  // there. So that no thread reads every node to find its own, the nodes
  // each thread places come sorted by stretch (a Share).
  struct Placed {
    std::uint32_t hash;
    NodeId id;
  };
  // The arrays of a join are left unset when made: each is written by the
  // thread that then reads it, which touches its pages first, instead of
  // this one clearing them all beforehand.
  template <typename T>
  static std::unique_ptr<T[]> unset(std::size_t count) {
    return std::unique_ptr<T[]>(new T[count]);
  }
  struct Share {
    std::unique_ptr<Placed[]> placed;  // by stretch
    std::vector<std::size_t> ends;     // where each stretch's run ends
  };
  struct Join {
    std::unique_ptr<NodeId[]> mapped;
    std::unique_ptr<unsigned char[]> held;
    std::unique_ptr<std::uint32_t[]> hashes;  // of the new nodes
    NodeId added = 0;
    Share share;

    void allocate(NodeId nodes, unsigned stretches) {
      mapped = unset<NodeId>(nodes);
      held = unset<unsigned char>(nodes);
      hashes = unset<std::uint32_t>(nodes);
      share.placed = unset<Placed>(nodes);
      share.ends.resize(stretches);
    }
  };
  // The stretches of a table of `groups` groups: stretch s starts at
  // begin(s), and holds the home groups whose stretch of() is s.
  struct Stretches {
    std::size_t groups;
    unsigned count;
    std::size_t begin(unsigned s) const { return (groups * s + count - 1) / count; }
    unsigned of(std::size_t home) const { return static_cast<unsigned>(home * count / groups); }
  };

  // Puts the nodes `entry(i)` gives (a Placed, or a hash of 0 with an id
  // of kRootId to leave i out) for i below `count` into `share`, by
  // stretch: a counting sort, in the room the share has.
  // `counted`: share.ends holds how many nodes go to each stretch already
  // (counted as they were made), and the first pass is left out.
  template <typename Entry>
  static void sort_by_stretch(const ChildTable& table, const Stretches& stretches, std::size_t count,
                              Entry&& entry, Share& share, bool counted = false) {
    std::vector<std::size_t>& ends = share.ends;
    if (!counted) {
      std::fill(ends.begin(), ends.end(), 0);
      for (std::size_t i = 0; i < count; ++i) {
        const Placed node = entry(i);
        if (node.id != kRootId) ++ends[stretches.of(table.home_group(node.hash))];
      }
    }
    std::size_t start = 0;
    for (std::size_t& end : ends) start += std::exchange(end, start);
    for (std::size_t i = 0; i < count; ++i) {
      const Placed node = entry(i);
      if (node.id != kRootId) share.placed[ends[stretches.of(table.home_group(node.hash))]++] = node;
    }
  }

  static void plan_join(const PathTrie& trie, const PathTrie& part, Join& join);
  static void place_part(PathTrie& trie, const PathTrie& part, Join& join, NodeId first,
                         const ChildTable& table, const Stretches& stretches);
  static void index_parts(PathTrie& trie, unsigned threads, const std::vector<std::unique_ptr<PathTrie>>& parts,
                          const std::vector<Join>& joins, const std::vector<Share>& held_shares,
                          ChildTable* larger);
};

// On the part's thread, while the trie does not change: which nodes the
// trie holds already (the folders above the split, and those that an
// earlier batch made), looked up, and the rank of each new one among them.
void PartJoiner::plan_join(const PathTrie& trie, const PathTrie& part, Join& join) {
  const NodeId count = part.node_count();
  join.mapped[kRootId] = kRootId;
  join.held[kRootId] = 1;
  // A node's lookup waits on the table's group and then on the candidate
  // node; the group of a node kAhead on is asked for first, wherever its
  // parent is settled by then (it nearly always is: parts make folders
  // well before most of their children), so that the misses overlap. Its
  // hash is kept for when the node's turn comes.
  constexpr NodeId kAhead = 8;
  std::uint32_t ahead_hash[kAhead];
  bool ahead_known[kAhead] = {};
  // `settled`: the nodes before it are mapped.
  auto ask_ahead = [&](NodeId id, NodeId settled) {
    const TrieNode& node = part.node(id);
    const bool known = node.parent < settled && join.held[node.parent] != 0;
    ahead_known[id % kAhead] = known;
    if (!known) return;
    const std::uint32_t hash = trie.hash_of(join.mapped[node.parent], node.key_view());
    ahead_hash[id % kAhead] = hash;
    trie.storage.children.prefetch(hash);
  };
  for (NodeId id = 1; id < count && id <= kAhead; ++id) ask_ahead(id, 1);
  for (NodeId id = 1; id < count; ++id) {
    const TrieNode& node = part.node(id);
    const bool asked = ahead_known[id % kAhead];
    const std::uint32_t asked_hash = ahead_hash[id % kAhead];
    if (id + kAhead < count) ask_ahead(id + kAhead, id);
    if (join.held[node.parent] != 0) {
      const NodeId parent = join.mapped[node.parent];
      const std::string_view key = node.key_view();
      const std::uint32_t hash = asked ? asked_hash : trie.hash_of(parent, key);
      const NodeId found = trie.find_child(parent, key, hash);
      if (found != kRootId) {
        join.mapped[id] = found;
        join.held[id] = 1;
        continue;
      }
    }
    join.held[id] = 0;
    join.mapped[id] = join.added++;
  }
}

// On the part's thread, once every part knows how many nodes it adds and
// the trie has room for them: the new nodes, numbered from `first`, in
// the order the part made them (so children stay after their parents);
// then sorted by the stretch of `table` they go to.
void PartJoiner::place_part(PathTrie& trie, const PathTrie& part, Join& join, NodeId first,
                            const ChildTable& table, const Stretches& stretches) {
  std::vector<std::size_t>& per_stretch = join.share.ends;
  std::fill(per_stretch.begin(), per_stretch.end(), 0);
  for (NodeId id = 1; id < part.node_count(); ++id) {
    if (join.held[id] != 0) continue;
    const TrieNode& node = part.node(id);
    const NodeId parent = join.mapped[node.parent];  // placed already, if new
    const NodeId placed = first + join.mapped[id];
    const std::uint32_t hash = trie.hash_of(parent, node.key_view());
    join.mapped[id] = placed;
    join.hashes[id] = hash;
    trie.node_at(placed) = {node.key, parent, hash};
    ++per_stretch[stretches.of(table.home_group(hash))];
  }
  sort_by_stretch(table, stretches, part.node_count(), [&](std::size_t id) {
    return join.held[id] != 0 ? Placed{0, kRootId} : Placed{join.hashes[id], join.mapped[id]};
  }, join.share, true);
}

// The placed nodes of every part into the child table, by `threads`
// threads: each takes the nodes whose probe starts in its own
// stretch of the table's groups, from every share, and leaves to the
// calling thread the few whose probe runs past its end. Then the parts'
// folder marks. With `larger`, the table grows into it: the trie's own
// nodes, sorted into `held_shares`, go in too, and it then replaces the
// table, so that growing is no pass of its own on one thread.
void PartJoiner::index_parts(PathTrie& trie, unsigned threads, const std::vector<std::unique_ptr<PathTrie>>& parts,
                             const std::vector<Join>& joins, const std::vector<Share>& held_shares,
                             ChildTable* larger) {
  PathTrie::Storage& storage = trie.storage;
  ChildTable& table = larger != nullptr ? *larger : storage.children;
  const Stretches stretches{table.group_count(), threads};
  std::vector<std::vector<Placed>> left(threads);
  std::vector<unsigned char> long_probe(threads);
  ThreadPool::shared().run(threads, [&](unsigned t) {
    const std::size_t end = stretches.begin(t + 1);
    auto add = [&](std::uint32_t hash, NodeId id) {
      switch (table.add_before(hash, id, end)) {
        case ChildTable::Added::yes:
          break;
        case ChildTable::Added::probed_long:
          long_probe[t] = 1;
          break;
        case ChildTable::Added::not_before_end:
          left[t].push_back({hash, id});
          break;
      }
    };
    // The groups (all over the stretch) are asked for well before they
    // are written, as ChildTable::grow does.
    constexpr std::size_t kAhead = 16;
    auto add_run = [&](const Share& share) {
      const std::size_t last = share.ends[t];
      for (std::size_t k = t == 0 ? 0 : share.ends[t - 1]; k < last; ++k) {
        if (k + kAhead < last) table.prefetch(share.placed[k + kAhead].hash);
        add(share.placed[k].hash, share.placed[k].id);
      }
    };
    for (const Share& share : held_shares) add_run(share);
    for (const Join& join : joins) add_run(join.share);
  });
  for (unsigned t = 0; t < threads; ++t) {
    if (long_probe[t] != 0) storage.probed_long = !storage.strong_hash;
    for (const Placed& node : left[t]) {
      if (table.add(node.hash, node.id) && !storage.strong_hash) storage.probed_long = true;
    }
  }
  if (larger != nullptr) storage.children = std::move(*larger);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const PathTrie& part = *parts[p];
    if (!part.has_marked_folders()) continue;
    for (NodeId id = 1; id < part.node_count(); ++id) {
      if (part.marked_folder(id)) trie.mark_folder(joins[p].mapped[id]);
    }
  }
}

void PathTrie::insert_one_by_one(const std::string_view* paths, std::size_t count, NodeId* ends) {
  PathBatch batch(*this);
  for (std::size_t i = 0; i < count; ++i) batch.add(paths[i], ends != nullptr ? ends + i : nullptr);
  batch.flush();
}

bool PathTrie::insert_in_parallel(const std::string_view* paths, std::size_t count, unsigned threads,
                                  NodeId* ends, std::size_t from) {
  if (threads < 2 || count < from || count >= SliceGroups::kWholeBit) return false;
  if (count < kParallelFrom && in_walk_order(count, [paths](std::size_t i) { return paths[i]; })) return false;
  // The parts' nodes are counted only once they are made: a batch that
  // could take the trie past its limit goes one by one, which stops where
  // the limit is reached.
  std::size_t most = 0;
  for (std::size_t i = 0; i < count; ++i) most += paths[i].size() / 2 + 1;
  if (most >= max_nodes - node_total) return false;

  ThreadPool& pool = ThreadPool::shared();
  const unsigned part_count = threads * kPartsPerThread;
  const Split split = choose_split(paths, count, threads);
  std::vector<SliceGroups> slices(threads);
  auto slice_begin = [&](unsigned s) { return count * s / threads; };
  pool.run(threads, [&](unsigned s) {
    find_groups(paths, slice_begin(s), slice_begin(s + 1), split.depth, slices[s]);
  });

  // The groups of the whole batch, by their bytes.
  std::unordered_map<std::string_view, std::uint32_t> number;
  std::vector<std::string_view> names;
  std::vector<std::size_t> first;
  std::vector<std::size_t> sizes;
  for (SliceGroups& slice : slices) {
    slice.global.resize(slice.names.size());
    for (std::size_t g = 0; g < slice.names.size(); ++g) {
      const auto [at, added] = number.try_emplace(slice.names[g], static_cast<std::uint32_t>(names.size()));
      if (added) {
        names.push_back(slice.names[g]);
        first.push_back(slice.first[g]);  // slices come in input order
        sizes.push_back(0);
      }
      sizes[at->second] += slice.paths[g];
      slice.global[g] = at->second;
    }
  }
  // Parts by folder: two spellings of one folder ("a//b", "a/b") are one
  // group.
  std::unordered_map<std::string, std::size_t> folder_group;
  std::vector<std::size_t> folder_sizes;
  std::vector<std::size_t> group_folder(names.size());
  for (std::uint32_t g = 0; g < names.size(); ++g) {
    if (sizes[g] == 0) continue;
    const auto [at, added] = folder_group.try_emplace(spelled_as_listed(names[g]), folder_sizes.size());
    if (added) folder_sizes.push_back(0);
    folder_sizes[at->second] += sizes[g];
    group_folder[g] = at->second;
  }
  std::vector<unsigned> folder_part;
  share_out(folder_sizes, part_count, folder_part);

  // Each slice's paths by part, then each part's trie.
  pool.run(threads, [&](unsigned s) {
    SliceGroups& slice = slices[s];
    slice.part_paths.assign(part_count, {});
    const std::size_t begin = slice_begin(s);
    for (std::size_t i = 0; i < slice.group_of.size(); ++i) {
      const std::uint32_t group = slice.group_of[i];
      if ((group & SliceGroups::kWholeBit) != 0) continue;
      const unsigned part = folder_part[group_folder[slice.global[group]]];
      slice.part_paths[part].push_back(static_cast<std::uint32_t>(begin + i));
    }
  });
  std::vector<std::unique_ptr<PathTrie>> parts(part_count);
  bool made = true;
  try {
    pool.run_each(threads, part_count, [&](std::size_t p) {
      parts[p] = std::make_unique<PathTrie>();
      PathBatch batch(*parts[p]);
      // With `ends`, each path's node in its part first: the parts are
      // disjoint, so each place is written by one thread.
      for (const SliceGroups& slice : slices) {
        const std::vector<std::uint32_t>& mine = slice.part_paths[p];
        // A part's paths are a sparse few of the batch, so each one's view
        // is a miss of its own too: it is asked for twice as far ahead as
        // the bytes it points to.
        for (std::size_t k = 0; k < mine.size(); ++k) {
          if (k + 2 * kPathsAhead < mine.size()) __builtin_prefetch(&paths[mine[k + 2 * kPathsAhead]]);
          if (k + kPathsAhead < mine.size()) __builtin_prefetch(paths[mine[k + kPathsAhead]].data());
          const std::uint32_t i = mine[k];
          batch.add(paths[i], ends != nullptr ? ends + i : nullptr);
        }
      }
      batch.flush();
    });
  } catch (const std::bad_alloc&) {
    made = false;
  }
  for (const auto& part : parts) made = made && part && !part->hashes_strongly();
  if (!made) {
    // Out of memory, or names that collide in a part's table: the parts
    // are dropped, and the paths go one by one, which deals with either.
    parts.clear();
    insert_one_by_one(paths, count, ends);
    return true;
  }
  // The slices say where each path went, for `ends`.
  if (ends == nullptr) slices.clear();
  // Everything the join needs is allocated before the trie changes (but
  // the shares of a growing table, sized by what the spine leaves, which
  // fail as a spine does: the spine's paths stay, sound): a batch that
  // runs out of memory before that goes one by one, from the trie as it
  // was. Room for the nodes and in the table (which grows once) is made
  // for every node of every part, a bound. A table too small for that is
  // not grown here but filled anew by the threads of the join
  // (index_parts), and the spine's few nodes go into the table as it is.
  std::size_t bound = node_total + names.size();
  for (const auto& part : parts) bound += part->size();
  std::vector<PartJoiner::Join> joins(part_count);
  std::optional<ChildTable> larger;
  try {
    if (bound > max_nodes) throw std::bad_alloc();
    for (unsigned p = 0; p < part_count; ++p) joins[p].allocate(parts[p]->node_count(), threads);
    if (storage.children.full(bound - 1)) larger.emplace(storage.children.empty_larger(bound));
    reserve_nodes(static_cast<NodeId>(bound));
  } catch (const std::bad_alloc&) {
    parts.clear();
    joins.clear();
    insert_one_by_one(paths, count, ends);
    return true;
  }
  // The spine, in the order the groups first come.
  std::vector<std::uint32_t> order(names.size());
  for (std::uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return first[a] < first[b]; });
  std::vector<NodeId> spine(ends != nullptr ? names.size() : 0);
  // The groups' folders that the trie holds already (a batch that lands on
  // folders an earlier one made) are looked up first, by every thread: on
  // this one alone, those lookups were most of the spine's time. Only the
  // rest is inserted, in order; a found folder adds no node, so the
  // children it leaves to the others come in the same order.
  std::vector<NodeId> found;
  try {
    if (node_total > 1) found.resize(names.size());
  } catch (const std::bad_alloc&) {
    found.clear();  // then every folder is inserted, which finds it
  }
  if (!found.empty()) {
    pool.run(threads, [&](unsigned s) {
      const std::size_t end = names.size() * (s + 1) / threads;
      for (std::size_t g = names.size() * s / threads; g < end; ++g) {
        found[g] = node_of_path(names[g]).value_or(kNoNode);
      }
    });
  }
  try {
    for (const std::uint32_t g : order) {
      NodeId node = found.empty() ? kNoNode : found[g];
      if (node == kNoNode) {
        node = insert(names[g]);
      } else if (!names[g].empty() && names[g].back() == '/' && node != kRootId) {
        mark_folder(node);  // as inserting it marks it
      }
      if (ends != nullptr) spine[g] = node;
    }
  } catch (...) {
    settle_hash();
    throw;
  }
  // A table that grows takes the trie's own nodes too, each thread sorting
  // a share of them by stretch.
  std::vector<PartJoiner::Share> held_shares(larger ? threads : 0);
  const NodeId held = node_total;
  auto held_begin = [&](unsigned s) {
    return NodeId{1} + static_cast<NodeId>(std::size_t{held - 1} * s / threads);
  };
  try {
    for (unsigned s = 0; s < held_shares.size(); ++s) {
      held_shares[s].placed = PartJoiner::unset<PartJoiner::Placed>(held_begin(s + 1) - held_begin(s));
      held_shares[s].ends.resize(threads);
    }
  } catch (...) {
    settle_hash();
    throw;
  }
  pool.run_each(threads, part_count, [&](std::size_t p) { PartJoiner::plan_join(*this, *parts[p], joins[p]); });
  std::vector<NodeId> firsts(part_count);
  NodeId total = node_total;
  for (unsigned p = 0; p < part_count; ++p) {
    firsts[p] = total;
    total += joins[p].added;
  }
  for (auto& part : parts) storage.keys.adopt(std::move(part->storage.keys));
  const ChildTable& filled = larger ? *larger : storage.children;
  const PartJoiner::Stretches stretches{filled.group_count(), threads};
  pool.run_each(threads, part_count, [&](std::size_t p) {
    PartJoiner::place_part(*this, *parts[p], joins[p], firsts[p], filled, stretches);
  }, [&](unsigned t) {
    if (held_shares.empty()) return;
    const NodeId from = held_begin(t);
    PartJoiner::sort_by_stretch(filled, stretches, held_begin(t + 1) - from, [&](std::size_t i) {
      const NodeId id = from + static_cast<NodeId>(i);
      return PartJoiner::Placed{node(id).hash, id};
    }, held_shares[t]);
  });
  node_total = total;
  if (ends != nullptr) {
    // Each path's node: its part's, as the join numbered it, or the
    // spine's for a path that ends at or above the split.
    pool.run(threads, [&](unsigned s) {
      const SliceGroups& slice = slices[s];
      const std::size_t begin = slice_begin(s);
      for (std::size_t i = 0; i < slice.group_of.size(); ++i) {
        const std::uint32_t group = slice.group_of[i];
        if ((group & SliceGroups::kWholeBit) != 0) ends[begin + i] = spine[slice.global[group & ~SliceGroups::kWholeBit]];
      }
      for (unsigned p = 0; p < part_count; ++p) {
        const NodeId* mapped = joins[p].mapped.get();
        for (const std::uint32_t i : slice.part_paths[p]) ends[i] = mapped[ends[i]];
      }
    });
    slices.clear();
  }
  PartJoiner::index_parts(*this, threads, parts, joins, held_shares, larger ? &*larger : nullptr);
  held_shares.clear();
  parts.clear();
  joins.clear();
  note_change();
  settle_hash();
  return true;
}

}  // namespace tovrin
