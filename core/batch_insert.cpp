// PathTrie::insert_batch: many paths looked up at once, then inserted one
// by one.
//
// In a trie larger than the caches, each level of a path costs a few reads
// from memory that depend on one another (the child table's group, then the
// node, then its key), and a path read in isolation waits on each in turn.
// A batch first walks all its paths round-robin, one step each: a step asks
// for the next read of a path (a prefetch) and moves on to the next path,
// and only a later round uses what arrived, so the reads of many paths are
// in flight together. The walk only looks: it finds how many links of each
// path already exist.
//
// The batch then works out, path by path, the nodes it adds: below the
// deepest node a walk found, a child is either one an earlier path of the
// batch adds (looked up in the plan, a small table of its own) or new,
// since the walk saw the trie had none. Down to the depth a walk reads
// (kMaxLinks), only the plan is looked in, never the trie again; a deeper
// path's links below that are looked up in the trie one at a time. New nodes are numbered in that order, as inserting the paths one by
// one would number them, and their hashes are known before any is added,
// so the table groups they go to are asked for ahead of the additions.
//
// A path that shares folders with the path before it (sorted input, where
// most share all but their last component) takes those links from that
// path's walk, or from the trie's previous path for the first of a batch,
// instead of reading and looking them up again; and the insertion starts
// with the hash the walk worked out for the first component it did not
// find.

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "path_components.hpp"
#include "path_trie.hpp"

namespace tovrin {

struct PathTrie::BatchWalk {
  // Links looked up at most; the links below come from ordinary insertion.
  // Deeper than nearly every real path, small enough that a walk's arrays
  // stay in a few cache lines.
  static constexpr std::size_t kMaxLinks = 32;

  enum class Stage : unsigned char { waiting, hashing, probing, checking_node, checking_key, done };

  std::string_view path;
  Stage stage = Stage::done;
  std::size_t links = 0;   // how many of `ends` are known to exist
  std::size_t ends = 0;    // links parsed, up to kMaxLinks
  std::size_t shared = 0;  // links to take from the walk before
  NodeId candidate = kRootId;
  // The hash of the child the walk asks about: once it is done with
  // links < ends, the hash of the first link not found.
  std::uint32_t hash = 0;
  // Where each link's component starts and ends in `path` (the absolute
  // branch "/" is the first byte); found[i].id is set for i < links.
  std::size_t starts[kMaxLinks];
  ChainLink found[kMaxLinks];

  std::string_view component(std::size_t i) const {
    return path.substr(starts[i], found[i].end - starts[i]);
  }
  NodeId parent() const { return links == 0 ? kRootId : found[links - 1].id; }

  // Reads `text`, whose first `shared` links are those of `prior` (`ids`:
  // with their nodes), and the rest from the text, as insertion reads it.
  void parse(std::string_view text, const BatchWalk* prior_walk, const ChainLink* prior,
             std::size_t count, bool ids) {
    path = text;
    links = 0;
    ends = std::min(count, kMaxLinks);
    for (std::size_t k = 0; k < ends; ++k) {
      found[k] = prior[k];
      if (prior_walk != nullptr) starts[k] = prior_walk->starts[k];
    }
    if (ids) links = ends;
    shared = ends;
    std::size_t from = ends > 0 ? found[ends - 1].end : 0;
    if (ends == 0 && !path.empty() && path.front() == '/') {
      starts[0] = 0;
      found[0].end = 1;
      ends = 1;
      from = 1;
    }
    for_each_component(path, from, [&](std::string_view piece, std::size_t end) {
      if (ends == kMaxLinks) return false;
      starts[ends] = end - piece.size();
      found[ends].end = end;
      ++ends;
      return true;
    });
  }
};

struct PathTrie::BatchPlan {
  struct Planned {
    NodeId parent;
    std::uint32_t hash;
    std::string_view key;
  };
  // Where each path's part of `nodes` and `links` ends, and its last node.
  struct PathEnd {
    std::size_t nodes;
    std::size_t links;
    NodeId last;
  };

  explicit BatchPlan(NodeId first) : first(first), slots(kFirstSlots, 0) { nodes.reserve(64); }

  // The planned child `key` of `parent`, or kRootId.
  NodeId find(NodeId parent, std::uint32_t hash, std::string_view key) const {
    for (std::size_t i = hash & (slots.size() - 1); slots[i] != 0; i = (i + 1) & (slots.size() - 1)) {
      const Planned& node = nodes[slots[i] - 1];
      if (node.hash == hash && node.parent == parent && node.key == key) return first + slots[i] - 1;
    }
    return kRootId;
  }

  // Plans a new child; returns the number it will get.
  NodeId add(NodeId parent, std::uint32_t hash, std::string_view key) {
    nodes.push_back({parent, hash, key});
    if (2 * nodes.size() > slots.size()) {
      slots.assign(2 * slots.size(), 0);
      for (std::size_t n = 0; n < nodes.size(); ++n) place(n);
    } else {
      place(nodes.size() - 1);
    }
    return first + static_cast<NodeId>(nodes.size() - 1);
  }

  NodeId first;  // the number of the first node planned
  std::vector<Planned> nodes;
  std::vector<ChainLink> links;  // each path's links past its walk's, in turn
  PathEnd ends[kBatchSize];

 private:
  // Enough for a batch of short paths without growing: 32 paths of a few
  // new links each, at most half full.
  static constexpr std::size_t kFirstSlots = 256;
  void place(std::size_t n) {
    std::size_t i = nodes[n].hash & (slots.size() - 1);
    while (slots[i] != 0) i = (i + 1) & (slots.size() - 1);
    slots[i] = static_cast<std::uint32_t>(n + 1);
  }
  std::vector<std::uint32_t> slots;  // open addressing over `nodes`: index + 1, 0 empty
};

void PathTrie::insert_batch(const std::string_view* paths, std::size_t count, NodeId* ends) {
  using Stage = BatchWalk::Stage;
  // One path has nothing to overlap with. In a trie of fewer than
  // kBatchFrom nodes, the reads of a lookup mostly hit the caches, and the
  // round-robin walk and the plan cost more than they save: the paths are
  // inserted one by one.
  if (count > kBatchSize) throw std::length_error("insert_batch: more paths than kBatchSize");
  if (count <= 1 || !batches_pay()) {
    for (std::size_t i = 0; i < count; ++i) {
      const NodeId end = insert(paths[i]);
      if (ends != nullptr) ends[i] = end;
    }
    return;
  }
  BatchWalk walks[kBatchSize];
  std::size_t active = 0;
  for (std::size_t i = 0; i < count; ++i) {
    BatchWalk& walk = walks[i];
    if (i == 0) {
      // The trie's previous path gives the links this one shares with it.
      const std::size_t kept =
          shared_links(paths[0], previous_path, previous_chain.data(), previous_chain.size());
      // Its links from the previous path come with their nodes, but not
      // with where their components start: only those looked up need that.
      walk.parse(paths[0], nullptr, previous_chain.data(), kept, true);
      walk.stage = Stage::hashing;
    } else {
      const BatchWalk& before = walks[i - 1];
      const std::size_t kept = shared_links(paths[i], before.path, before.found, before.ends);
      walk.parse(paths[i], &before, before.found, kept, false);
      walk.stage = walk.shared > 0 ? Stage::waiting : Stage::hashing;
    }
    ++active;
  }
  while (active > 0) {
    for (std::size_t i = 0; i < count; ++i) {
      BatchWalk& walk = walks[i];
      if (walk.stage == Stage::done) continue;
      advance_walk(walk, i > 0 ? &walks[i - 1] : nullptr);
      if (walk.stage == Stage::done) --active;
    }
  }
  BatchPlan plan(node_total);
  const std::size_t planned = plan_batch(walks, count, plan);
  try {
    add_planned(walks, planned, plan);
  } catch (...) {
    settle_hash();
    throw;
  }
  // The plan's hashes were the table's until here.
  settle_hash();
  if (ends != nullptr) {
    for (std::size_t i = 0; i < planned; ++i) ends[i] = plan.ends[i].last;
  }
  // A path that would take the trie past its limit adds nothing.
  if (planned < count) throw std::bad_alloc();
}

void PathTrie::advance_walk(BatchWalk& walk, const BatchWalk* before) const {
  using Stage = BatchWalk::Stage;
  // Works out the hash of the walk's next component and asks for its
  // group, or ends the walk when no component is left.
  auto ask_next = [&] {
    if (walk.links == walk.ends) {
      walk.stage = Stage::done;
      return;
    }
    walk.hash = hash_of(walk.parent(), walk.component(walk.links));
    storage.children.prefetch(walk.hash);
    walk.stage = Stage::probing;
  };
  // The child the walk asked about exists: on to the next component.
  auto descend = [&](NodeId child) {
    walk.found[walk.links++].id = child;
    ask_next();
  };
  // The rare cases the prefetched reads do not settle, looked up directly.
  auto look_up = [&] {
    const NodeId child = find_child(walk.parent(), walk.component(walk.links), walk.hash);
    if (child == kRootId) {
      walk.stage = Stage::done;
    } else {
      descend(child);
    }
  };
  switch (walk.stage) {
    case Stage::waiting: {
      // The walk before is one step ahead in every round: once it knows
      // the shared links, or has stopped short of them, so has this one.
      const std::size_t known = std::min(before->links, walk.shared);
      if (known < walk.shared && before->stage != Stage::done) return;
      for (std::size_t k = 0; k < known; ++k) walk.found[k].id = before->found[k].id;
      walk.links = known;
      if (known < walk.shared) {
        // The link the walk before did not find is missing here too, and
        // has the same hash.
        walk.hash = before->hash;
        walk.stage = Stage::done;
        return;
      }
      return ask_next();
    }
    case Stage::hashing:
      return ask_next();
    case Stage::probing: {
      bool sure;
      walk.candidate = storage.children.first_candidate(walk.hash, sure);
      if (!sure) return look_up();
      if (walk.candidate == kRootId) {
        walk.stage = Stage::done;
        return;
      }
      __builtin_prefetch(&node(walk.candidate));
      walk.stage = Stage::checking_node;
      return;
    }
    case Stage::checking_node: {
      const TrieNode& candidate = node(walk.candidate);
      if (candidate.hash != walk.hash || candidate.parent != walk.parent()) return look_up();
      __builtin_prefetch(candidate.key);
      walk.stage = Stage::checking_key;
      return;
    }
    case Stage::checking_key:
      if (node(walk.candidate).key_view() != walk.component(walk.links)) return look_up();
      return descend(walk.candidate);
    case Stage::done:
      return;
  }
}

std::size_t PathTrie::plan_batch(const BatchWalk* walks, std::size_t count, BatchPlan& plan) const {
  for (std::size_t i = 0; i < count; ++i) {
    const BatchWalk& walk = walks[i];
    NodeId current = walk.parent();
    // Whether the trie was seen to lack the child looked up next.
    bool absent = walk.links < walk.ends;
    bool fresh = false;
    auto plan_link = [&](std::string_view key, std::size_t end, std::uint32_t hash) {
      NodeId child = kRootId;
      if (!fresh) {
        // A node the batch adds has no child the trie holds.
        if (!absent && current < plan.first) child = find_child(current, key, hash);
        if (child == kRootId) child = plan.find(current, hash, key);
      }
      if (child == kRootId) {
        child = plan.add(current, hash, key);
        fresh = true;
      }
      absent = false;
      current = child;
      plan.links.push_back({end, child});
    };
    std::size_t index = walk.links;
    if (index < walk.ends) {
      plan_link(walk.component(index), walk.found[index].end, walk.hash);
      ++index;
    }
    for (; index < walk.ends; ++index) {
      const std::string_view key = walk.component(index);
      plan_link(key, walk.found[index].end, hash_of(current, key));
    }
    if (walk.ends == BatchWalk::kMaxLinks) {
      // A path deeper than the walk reads.
      for_each_component(walk.path, walk.found[index - 1].end, [&](std::string_view key, std::size_t end) {
        plan_link(key, end, hash_of(current, key));
        return true;
      });
    }
    const std::size_t before = i > 0 ? plan.ends[i - 1].nodes : 0;
    if (plan.nodes.size() > max_nodes - node_total) {
      plan.nodes.resize(before);
      return i;
    }
    plan.ends[i] = {plan.nodes.size(), plan.links.size(), current};
  }
  return count;
}

void PathTrie::add_planned(const BatchWalk* walks, std::size_t count, const BatchPlan& plan) {
  // Well ahead of its addition, but not so far that the groups asked for
  // leave the cache before they are written.
  constexpr std::size_t kAhead = 16;
  const std::size_t total = count > 0 ? plan.ends[count - 1].nodes : 0;
  try {
    reserve(node_total + static_cast<NodeId>(total));
    for (std::size_t n = 0; n < total && n < kAhead; ++n) storage.children.prefetch(plan.nodes[n].hash);
    std::size_t n = 0;
    std::size_t last = count;  // the last path with any text, as insert() keeps it
    for (std::size_t i = 0; i < count; ++i) {
      for (; n < plan.ends[i].nodes; ++n) {
        if (n + kAhead < total) storage.children.prefetch(plan.nodes[n + kAhead].hash);
        const BatchPlan::Planned& node = plan.nodes[n];
        add_child(node.parent, node.key, node.hash);
      }
      const std::string_view path = walks[i].path;
      if (path.empty()) continue;
      last = i;
      if (path.back() == '/' && plan.ends[i].last != kRootId) mark_folder(plan.ends[i].last);
    }
    if (last < count) {
      const BatchWalk& walk = walks[last];
      previous_chain.assign(walk.found, walk.found + walk.links);
      const std::size_t from = last > 0 ? plan.ends[last - 1].links : 0;
      previous_chain.insert(previous_chain.end(), plan.links.begin() + static_cast<std::ptrdiff_t>(from),
                            plan.links.begin() + static_cast<std::ptrdiff_t>(plan.ends[last].links));
      remember(walk.path, previous_path, previous_chain);
    }
  } catch (...) {
    // The chain may describe a path that was only partly inserted.
    previous_chain.clear();
    previous_path.clear();
    throw;
  }
}

}  // namespace tovrin
