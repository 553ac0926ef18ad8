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
// path already exist. The paths are then inserted in order, each starting
// below the deepest node its walk found, so the trie ends up exactly as
// inserting them one by one would leave it (a node a walk did not find,
// because an earlier path of the batch adds it, is found then).
//
// A path that shares folders with the path before it (sorted input, where
// most share all but their last component) takes those links from that
// path's walk, or from the trie's previous path for the first of a batch,
// instead of reading and looking them up again; and the insertion starts
// with the hash the walk worked out for the first component it did not
// find.

#include <algorithm>

#include "path_components.hpp"
#include "path_trie.hpp"

namespace tovrin {

struct PathTrie::BatchWalk {
  // Links looked up at most; the links below come from ordinary insertion.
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

void PathTrie::insert_batch(const std::string_view* paths, std::size_t count) {
  using Stage = BatchWalk::Stage;
  BatchWalk walks[kBatchSize];
  count = std::min(count, kBatchSize);
  std::size_t active = 0;
  for (std::size_t i = 0; i < count; ++i) {
    BatchWalk& walk = walks[i];
    if (i == 0) {
      // The trie's previous path gives the links this one shares with it.
      const std::size_t kept =
          shared_links(paths[0], previous_path, previous_chain.data(), previous_chain.size());
      walk.parse(paths[0], nullptr, previous_chain.data(), kept, true);
      // Starts are needed only from the first link looked up on.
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
      step(walk, i > 0 ? &walks[i - 1] : nullptr);
      if (walk.stage == Stage::done) --active;
    }
  }
  for (std::size_t i = 0; i < count; ++i) insert_walked(walks[i]);
}

void PathTrie::step(BatchWalk& walk, const BatchWalk* before) const {
  using Stage = BatchWalk::Stage;
  // Works out the hash of the walk's next component and asks for its
  // group, or ends the walk when no component is left.
  auto ask_next = [&] {
    if (walk.links == walk.ends) {
      walk.stage = Stage::done;
      return;
    }
    walk.hash = child_hash(walk.parent(), walk.component(walk.links));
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

void PathTrie::insert_walked(const BatchWalk& walk) {
  const std::string_view path = walk.path;
  if (path.empty()) return;
  check_room(path);
  try {
    previous_chain.assign(walk.found, walk.found + walk.links);
    NodeId current = walk.parent();
    std::size_t start = walk.links > 0 ? walk.found[walk.links - 1].end : 0;
    bool fresh = false;
    if (walk.links < walk.ends) {
      // The first link the walk did not find, whose hash it worked out: an
      // earlier path of the batch may have added it since.
      const std::string_view key = walk.component(walk.links);
      start = walk.found[walk.links].end;
      NodeId child = find_child(current, key, walk.hash);
      if (child == kRootId) {
        child = add_child(current, key, walk.hash);
        fresh = true;
      }
      current = child;
      previous_chain.push_back({start, current});
    }
    insert_below(path, start, current, fresh);
  } catch (...) {
    // The chain may describe a path that was only partly inserted.
    previous_chain.clear();
    previous_path.clear();
    throw;
  }
}

}  // namespace tovrin
