// Checks of the trie core that need C++: the computed order of siblings
// against a real libstdc++ std::unordered_map over many random insertion
// sequences, the built-in bucket counts against the library's own rehash
// policy, the limit on the number of nodes, and the child table's move to
// the strong hash when names collide, the memory of large arrays and of
// growing buffers, columns of paths joined from pieces, blocks of memory
// faulted in by helping threads, and the index of children built over
// threads against the one built on one.
//
// Usage: core_checks SEQUENCES SEED. Prints one line per check and exits
// non-zero at the first failure.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <new>
#include <sys/mman.h>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "../../core/byte_buffer.hpp"
#include "../../core/child_index.hpp"
#include "../../core/child_table.hpp"
#include "../../core/large_pages.hpp"
#include "../../core/page_reserve.hpp"
#include "../../core/path_column.hpp"
#include "../../core/path_batch.hpp"
#include "../../core/path_listing.hpp"
#include "../../core/path_trie.hpp"
#include "../../core/sibling_order.hpp"
#include "../../core/thread_pool.hpp"

namespace {

using tovrin::PathTrie;

#define CHECK(condition, ...)                    \
  do {                                           \
    if (!(condition)) {                          \
      std::fprintf(stderr, "FAILED: " __VA_ARGS__); \
      std::fprintf(stderr, "\n");                \
      std::exit(1);                              \
    }                                            \
  } while (0)

// Sizes mostly small, as folders are, with a tail to several thousand so
// that every early rehash is crossed many times.
std::size_t random_size(std::mt19937_64& rng) {
  const auto pick = rng() % 100;
  if (pick < 60) return rng() % 32;
  if (pick < 92) return rng() % 400;
  return rng() % 5001;
}

std::string random_key(std::mt19937_64& rng, std::size_t distinct) {
  // Few distinct keys for a sequence means many duplicate insertions.
  std::string key = "k" + std::to_string(rng() % distinct);
  if (rng() % 4 == 0) key += static_cast<char>('A' + rng() % 26);
  return key;
}

void check_hash_order(std::size_t sequences, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::size_t keys_total = 0;
  for (std::size_t s = 0; s < sequences; ++s) {
    const std::size_t size = random_size(rng);
    const std::size_t distinct = 1 + rng() % (2 * size + 1);
    std::unordered_map<std::string, int> map;
    PathTrie trie;
    for (std::size_t i = 0; i < size; ++i) {
      const std::string key = random_key(rng, distinct);
      switch (rng() % 3) {
        case 0: map.emplace(key, 0); break;
        case 1: map.try_emplace(key, 0); break;
        default: map[key] = 1; break;
      }
      trie.insert(key);
    }
    keys_total += map.size();
    std::vector<std::string> expected;
    for (const auto& entry : map) expected.push_back(entry.first);
    const std::vector<std::string> listed = tovrin::get_all_unique_paths(trie);
    CHECK(listed == expected, "sequence %zu (seed %llu): %zu keys listed in another order", s,
          static_cast<unsigned long long>(seed), map.size());
  }
  std::printf("hash order: %zu sequences, %zu keys, all in the map's order\n", sequences,
              keys_total);
}

void check_bucket_counts() {
  std::__detail::_Prime_rehash_policy policy(1.0f);
  std::size_t buckets = 1;
  std::vector<std::uint64_t> seen;
  for (std::uint64_t count = 0; seen.size() < tovrin::SiblingSorter::bucket_counts().size();) {
    const auto [rehash, next] = policy._M_need_rehash(buckets, count, 1);
    if (rehash) {
      buckets = next;
      seen.push_back(buckets);
    }
    // Nothing changes until the keys outnumber the buckets.
    count = count + 1 < buckets ? buckets : count + 1;
  }
  const auto built_in = tovrin::SiblingSorter::bucket_counts();
  CHECK(std::vector<std::uint64_t>(built_in.begin(), built_in.end()) == seen,
        "the bucket counts differ from the library's rehash policy");
  std::printf("bucket counts: %zu, as the library's policy makes them\n", seen.size());
}

void check_node_limit() {
  PathTrie trie(8);  // the root and 7 more
  trie.insert("/a/b");
  trie.insert("c/d");
  const auto before = tovrin::get_all_unique_paths(trie);
  bool refused = false;
  try {
    trie.insert("/a/e/f/g");  // 3 new nodes, 2 left
  } catch (const std::bad_alloc&) {
    refused = true;
  }
  CHECK(refused, "a path past the limit was accepted");
  CHECK(tovrin::get_all_unique_paths(trie) == before, "a refused path changed the trie");
  trie.insert("/a/b");  // nothing new: fine at the limit
  trie.insert("/a/e/f");
  CHECK(trie.size() == 7, "the trie holds %zu nodes below the root", trie.size());
  refused = false;
  try {
    trie.insert("x");
  } catch (const std::bad_alloc&) {
    refused = true;
  }
  CHECK(refused && trie.size() == 7, "a full trie took another node");
  trie.clear();
  trie.insert("/1/2/3/4/5/6");
  CHECK(trie.size() == 7, "a cleared trie does not take its limit again");
  std::printf("node limit: refused whole, trie unchanged\n");
}

void check_node_limit_in_a_batch() {
  PathTrie trie(8);  // the root and 7 more
  trie.look_up_batches_from(0);
  // "/a/b/c" (4 new), "/a/x" (1), then "/y/z/w" (3 more, 2 left): the paths
  // before the one past the limit are inserted, it and those after are not.
  const std::string_view paths[] = {"/a/b/c", "/a/x", "/y/z/w", "q"};
  bool refused = false;
  try {
    trie.insert_batch(paths, 4);
  } catch (const std::bad_alloc&) {
    refused = true;
  }
  CHECK(refused, "a batch past the limit was accepted");
  const std::vector<std::string> expected = {"/", "/a", "/a/b", "/a/b/c", "/a/x"};
  CHECK(tovrin::get_all_unique_paths(trie, {tovrin::SiblingOrder::insertion}) == expected,
        "a refused batch left the wrong paths");
  std::printf("node limit in a batch: the paths before the refused one kept\n");
}

// Names whose quick hashes all pick the same group of any table of up to
// 4096 groups: what someone who knew the quick hash's key could craft.
// Inserting them makes a probe sequence run long, and the child table moves
// to SipHash; every name is still found, and the listing is unchanged.
// Names no one chose never make it move.
void check_colliding_names(bool batched) {
  const auto insert_all = [batched](PathTrie& trie, const std::vector<std::string>& paths) {
    if (batched) trie.look_up_batches_from(0);
    tovrin::PathBatch batch(trie);
    for (const std::string& path : paths) {
      if (batched) {
        batch.add(path);
      } else {
        trie.insert(path);
      }
    }
    batch.flush();
  };
  std::vector<std::string> crafted;
  const tovrin::NodeId folder = 2;  // "/d": the root is 0, "/" is 1
  const std::uint32_t group = tovrin::child_hash(folder, "n0", false) >> 20;
  for (std::uint64_t i = 0; crafted.size() < 2000; ++i) {
    const std::string name = "n" + std::to_string(i);
    if (tovrin::child_hash(folder, name, false) >> 20 == group) crafted.push_back("/d/" + name);
  }
  PathTrie trie;
  insert_all(trie, crafted);
  CHECK(trie.hashes_strongly(), "2000 colliding names left the quick hash in place");
  for (const std::string& path : crafted) CHECK(trie.find_prefix(path).has_value(), "a name was lost");
  std::vector<std::string> expected = {"/", "/d"};
  expected.insert(expected.end(), crafted.begin(), crafted.end());
  CHECK(tovrin::get_all_unique_paths(trie, {tovrin::SiblingOrder::insertion}) == expected,
        "moving to the strong hash changed the listing");
  PathTrie again;
  again.insert("/d");
  again.hash_strongly();
  CHECK(trie.same_contents(again) == false && again.hashes_strongly(), "tries of different hashes compared");
  insert_all(again, crafted);
  CHECK(trie.same_contents(again), "tries of different hashes compared unequal");

  std::vector<std::string> ordinary;
  for (int i = 0; i < 200000; ++i) ordinary.push_back("/d/f" + std::to_string(i) + "/x");
  PathTrie plain;
  insert_all(plain, ordinary);
  CHECK(!plain.hashes_strongly(), "ordinary names moved the table to the strong hash");
  std::printf("colliding names%s: the table moves to the strong hash\n", batched ? " in batches" : "");
}

// The process's mapped size in KiB, as /proc/self/status gives it.
std::size_t mapped_kib() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmSize:") {
      std::size_t kib = 0;
      status >> kib;
      return kib;
    }
  }
  CHECK(false, "no VmSize in /proc/self/status");
  return 0;
}

// Large arrays come zeroed when asked, aligned to a large page when they
// have a mapping of their own, writable to their last byte, and all of
// their mapping goes back when freed.
void check_large_pages() {
  using tovrin::kLargePage;
  const std::size_t sizes[] = {0, 1, 4096, kLargePage - 1, kLargePage, kLargePage + 1, 3 * kLargePage + 4097};
  for (const std::size_t bytes : sizes) {
    for (const bool zeroed : {true, false}) {
      auto* data = static_cast<unsigned char*>(tovrin::allocate_pages(bytes, zeroed));
      CHECK(data != nullptr, "no memory for %zu bytes", bytes);
      if (bytes >= kLargePage) {
        CHECK(reinterpret_cast<std::uintptr_t>(data) % kLargePage == 0, "%zu bytes not on a large page", bytes);
      }
      if (zeroed) {
        for (std::size_t i = 0; i < bytes; ++i) CHECK(data[i] == 0, "byte %zu of %zu not zeroed", i, bytes);
      }
      std::memset(data, 0xA5, bytes);
      tovrin::free_pages(data, bytes);
    }
  }
  tovrin::free_pages(nullptr, kLargePage);
  const std::size_t before = mapped_kib();
  for (int i = 0; i < 200; ++i) {
    void* data = tovrin::allocate_pages(5 * kLargePage + 12345, i % 2 == 0);
    static_cast<unsigned char*>(data)[5 * kLargePage] = 1;
    tovrin::free_pages(data, 5 * kLargePage + 12345);
  }
  // 200 arrays of 10 MiB: kept mappings would add 2 GiB.
  CHECK(mapped_kib() < before + 64 * 1024, "freed arrays stayed mapped: %zu KiB, then %zu", before,
        mapped_kib());
  std::printf("large pages: zeroed, aligned and unmapped\n");
}

// A buffer keeps its bytes as it grows past the point where it moves from
// the C heap to a mapping of its own, by append and by extend, and gives
// the mapping back when released, destroyed or moved over.
void check_byte_buffer() {
  const auto byte_at = [](std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 4096) % 26); };
  const std::size_t before = mapped_kib();
  for (int round = 0; round < 40; ++round) {
    tovrin::ByteBuffer buffer;
    std::string run;
    std::size_t written = 0;
    while (written < 5 * 1024 * 1024 + 333) {
      const std::size_t size = 1 + (written * 13 + round) % 3000;
      if ((written / size) % 2 == 0) {
        run.resize(size);
        for (std::size_t k = 0; k < size; ++k) run[k] = byte_at(written + k);
        buffer.append(run);
      } else {
        char* at = buffer.extend(size);
        for (std::size_t k = 0; k < size; ++k) at[k] = byte_at(written + k);
      }
      written += size;
    }
    CHECK(buffer.size() == written, "a buffer holds %zu bytes of %zu", buffer.size(), written);
    for (std::size_t i = 0; i < written; ++i) CHECK(buffer.data()[i] == byte_at(i), "byte %zu changed as the buffer grew", i);
    tovrin::ByteBuffer moved(std::move(buffer));
    CHECK(buffer.empty() && moved.size() == written, "moving a buffer lost its bytes");
    tovrin::ByteBuffer other;
    other.append("x");
    other = std::move(moved);
    CHECK(other.size() == written && other.data()[written - 1] == byte_at(written - 1), "moving over a buffer");
    if (round % 2 == 0) other.release();
    CHECK(round % 2 != 0 || other.empty(), "a released buffer kept bytes");
  }
  // 40 buffers of 5 MiB and more: kept mappings would add 200 MiB.
  CHECK(mapped_kib() < before + 64 * 1024, "freed buffers stayed mapped: %zu KiB, then %zu", before,
        mapped_kib());
  std::printf("byte buffer: bytes kept as it grows, mapping given back\n");
}

tovrin::PathColumn column_of(const std::vector<std::string>& paths) {
  tovrin::PathColumn column;
  for (const std::string& path : paths) column.append(path);
  return column;
}

std::vector<std::string> paths_of(const tovrin::PathColumn& column) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < column.size(); ++i) paths.emplace_back(column.path_at(i));
  return paths;
}

// A listing spelled in pieces: the calling thread's own column, then the
// pieces the others spelled, from the first of theirs on.
void check_append_pieces() {
  const std::vector<std::string> mine = {"/", "/a"};
  auto pieces = [] {
    std::vector<tovrin::PathColumn> made;
    made.push_back(column_of({"/skipped"}));  // the calling thread's, not appended again
    made.push_back(column_of({"/a/b", "/a/bc"}));
    made.push_back(column_of({}));
    made.push_back(column_of({"/a/\xff", "/d"}));
    return made;
  };
  const std::vector<std::string> joined = {"/", "/a", "/a/b", "/a/bc", "/a/\xff", "/d"};
  for (const unsigned threads : {1U, 3U}) {
    tovrin::PathColumn column = column_of(mine);
    std::vector<tovrin::PathColumn> rest = pieces();
    column.append_pieces(rest, 1, threads);
    CHECK(paths_of(column) == joined, "pieces appended in another order (%u threads)", threads);
    CHECK(column.first_not_utf8 == 4, "the first path that is not UTF-8 is named as %zu", column.first_not_utf8);
    CHECK(column.offsets64.empty(), "small pieces took 64-bit offsets");
    // A column whose offsets are already wide stays so.
    tovrin::PathColumn wide = column_of(mine);
    wide.add_offsets64();
    std::vector<std::int32_t>().swap(wide.offsets32);
    rest = pieces();
    wide.append_pieces(rest, 1, threads);
    CHECK(paths_of(wide) == joined && wide.offsets32.empty(), "pieces appended to a wide column went wrong");
  }
  // Past 2 GiB the offsets widen. The first path's bytes are never
  // written, so the mapping that holds them costs no memory.
  tovrin::PathColumn large;
  const std::size_t first_length = std::size_t{INT32_MAX} - 5;
  large.data.extend(first_length);
  large.offsets32 = {0, static_cast<std::int32_t>(first_length)};
  large.count = 1;
  std::vector<tovrin::PathColumn> rest;
  rest.push_back(column_of({}));
  rest.push_back(column_of({"/past/2/GiB"}));
  large.append_pieces(rest, 0, 2);
  CHECK(large.offsets32.empty() && large.offsets64.size() == 3, "offsets past 2 GiB did not widen");
  CHECK(large.size() == 2 && large.path_at(0).size() == first_length && large.path_at(1) == "/past/2/GiB",
        "a path past 2 GiB reads back wrong");
  // Pieces over many 2 MiB spans of the column, copied by parts that split
  // some of them: small, large, empty, one path longer than a span.
  std::mt19937_64 rng(11);
  for (const unsigned threads : {2U, 4U, 7U}) {
    std::vector<tovrin::PathColumn> many;
    std::vector<std::string> expected = mine;
    many.push_back(column_of({"/skipped"}));
    for (int p = 0; p < 300; ++p) {
      std::vector<std::string> paths(rng() % 4 == 0 ? 0 : rng() % 60);
      for (std::string& path : paths) {
        const std::size_t length = rng() % 50 == 0 ? 1 + rng() % (3 << 20) : 1 + rng() % 3000;
        path.assign(length, static_cast<char>('a' + rng() % 26));
        path[0] = '/';
        expected.push_back(path);
      }
      many.push_back(column_of(paths));
    }
    tovrin::PathColumn column = column_of(mine);
    column.append_pieces(many, 1, threads);
    CHECK(paths_of(column) == expected, "pieces over many spans appended wrong (%u threads)", threads);
    for (std::size_t i = 1; i < many.size(); ++i) {
      CHECK(many[i].data.empty() && many[i].offsets32.empty(), "piece %zu kept its memory", i);
    }
  }
  std::printf("path columns: pieces appended in order, offsets widened past 2 GiB\n");
}

// Helping threads fault in blocks while the user takes them: each block
// is its own, aligned to its size and zero, whether it was ready or mapped
// for the user to fault in; fill() returns once closed; the pages given to
// fault in first keep what they hold; and nothing stays mapped.
void check_page_reserve() {
  constexpr std::size_t kBlock = 64 * 1024;
  constexpr std::size_t kPage = 4096;
  std::size_t before = 0;
  // A thread that finds every arena of the C library's malloc in use maps
  // a new one, 64 MiB of address space, in whichever round that happens:
  // with one arena, what is mapped moves with the blocks alone.
  mallopt(M_ARENA_MAX, 1);
  // Pages the user has written in part: faulting them in keeps every byte.
  auto* own = static_cast<unsigned char*>(
      mmap(nullptr, 64 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  CHECK(own != MAP_FAILED, "no memory for the user's pages");
  for (std::size_t page = 0; page < 64; page += 3) own[page * kPage] = static_cast<unsigned char>(page + 1);
  for (int round = 0; round < 20; ++round) {
    // With no helper, on the user's thread.
    if (round % 2 == 1) {
      tovrin::PageReserve alone(kBlock, 4, true);
      std::vector<void*> taken;
      for (int i = 0; i < 20; ++i) taken.push_back(alone.take());
      for (std::size_t i = 0; i < taken.size(); ++i) {
        auto* bytes = static_cast<unsigned char*>(taken[i]);
        CHECK(bytes != nullptr && reinterpret_cast<std::uintptr_t>(bytes) % kBlock == 0,
              "block %zu made alone missing or not aligned", i);
        for (std::size_t at = 0; at < kBlock; ++at) CHECK(bytes[at] == 0, "block %zu made alone not zero", i);
        std::memset(bytes, 1, kBlock);
      }
      CHECK(std::set<void*>(taken.begin(), taken.end()).size() == taken.size(), "a block made alone given twice");
      for (void* block : taken) tovrin::PageReserve::release(block, kBlock);
    }
    // From the second round on: the first one's threads leave the C
    // library's memory for threads mapped, to be used again.
    if (round == 1) before = mapped_kib();
    tovrin::PageReserve reserve(kBlock, 16);
    void* early = reserve.take();  // nothing ready yet: a block mapped
    CHECK(early != nullptr, "no block before any was filled");
    if (round == 0) reserve.fault_in_first(own + 100, 64 * kPage - 200);
    std::vector<std::thread> helpers;
    for (int i = 0; i < 3; ++i) helpers.emplace_back([&reserve] { reserve.fill(); });
    std::vector<void*> taken{early};
    for (int i = 0; i < 50; ++i) {
      void* block = nullptr;
      while ((block = reserve.take()) == nullptr) std::this_thread::yield();
      taken.push_back(block);
    }
    std::set<void*> distinct;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      auto* bytes = static_cast<unsigned char*>(taken[i]);
      CHECK(reinterpret_cast<std::uintptr_t>(bytes) % kBlock == 0, "block %zu not aligned to its size", i);
      for (std::size_t at = 0; at < kBlock; ++at) CHECK(bytes[at] == 0, "block %zu not zero at %zu", i, at);
      std::memset(bytes, static_cast<int>(i + 1), kBlock);
      distinct.insert(bytes);
    }
    CHECK(distinct.size() == taken.size(), "a block was given out twice");
    reserve.close();
    for (std::thread& helper : helpers) helper.join();
    for (void* block : taken) tovrin::PageReserve::release(block, kBlock);
  }
  for (std::size_t page = 0; page < 64; ++page) {
    for (std::size_t at = 0; at < kPage; ++at) {
      const unsigned char expected = page % 3 == 0 && at == 0 ? static_cast<unsigned char>(page + 1) : 0;
      CHECK(own[page * kPage + at] == expected, "the user's page %zu changed at %zu", page, at);
    }
  }
  munmap(own, 64 * kPage);
  // 19 rounds of 51 blocks and up to 16 ready: kept mappings would add 4
  // MiB a round.
  CHECK(mapped_kib() < before + 2 * 1024, "blocks stayed mapped: %zu KiB, then %zu", before, mapped_kib());
  std::printf("page reserve: blocks faulted in by helpers, aligned, zero and unmapped\n");
}


// The index of children built over threads (from 2^18 nodes, with 8
// threads or more) holds what the one-thread build holds: every run in
// number order, the same bounds, the same folders, marked ones included.
// Paths go in at random so that children of one folder are made all
// through the trie and each thread's stretch of nodes holds some of them.
void check_child_index_over_threads() {
  std::mt19937_64 rng(7);
  PathTrie trie;
  std::vector<tovrin::NodeId> leaves;
  while (trie.node_count() < 330000) {
    std::string path;
    const std::size_t depth = 1 + rng() % 5;
    for (std::size_t level = 0; level < depth; ++level) {
      // Wide near the top, narrow below, so that runs of every length occur.
      path += "/" + std::to_string(rng() % (level < 2 ? 40 : 3000));
    }
    leaves.push_back(trie.insert(path));
  }
  for (std::size_t i = 0; i < leaves.size(); i += 97) trie.mark_folder(leaves[i]);
  const unsigned before = tovrin::max_threads();
  tovrin::set_max_threads(1);
  const tovrin::ChildIndex alone(trie);
  const tovrin::NodeId* alone_numbers = alone.node_numbers(trie);
  tovrin::set_max_threads(12);
  const tovrin::ChildIndex shared(trie);
  const tovrin::NodeId* shared_numbers = shared.node_numbers(trie);
  tovrin::set_max_threads(before);
  // The node numbers by place, of the index built on one thread and over
  // threads: each place's node is the one whose entry is there, once.
  std::vector<bool> seen(trie.node_count());
  for (std::size_t at = 0; at < trie.size(); ++at) {
    const tovrin::NodeId id = shared_numbers[at];
    CHECK(id == alone_numbers[at], "child index: node number at %zu differs over threads", at);
    CHECK(id != tovrin::kRootId && id < trie.node_count() && !seen[id] &&
              shared.all_entries()[at].key == trie.node(id).key,
          "child index: place %zu holds the wrong node number", at);
    seen[id] = true;
  }
  CHECK(alone.folder_count() == shared.folder_count(), "child index: %zu folders over threads, %zu on one",
        shared.folder_count(), alone.folder_count());
  for (tovrin::NodeId id = 0; id < trie.node_count(); ++id) {
    CHECK(alone.run_begin(id) == shared.run_begin(id) && alone.run_end(id) == shared.run_end(id),
          "child index: node %u's run differs over threads", id);
    const auto a = alone.children_of(id);
    const auto b = shared.children_of(id);
    for (std::size_t i = 0; i < a.size(); ++i) {
      CHECK(a[i].key == b[i].key && a[i].begin == b[i].begin && a[i].end == b[i].end,
            "child index: node %u's child %zu differs over threads", id, i);
    }
  }
  std::printf("child index over threads: %u nodes, %zu folders, as on one thread\n", trie.node_count(),
              shared.folder_count());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t sequences = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  check_large_pages();
  check_byte_buffer();
  check_append_pieces();
  check_page_reserve();
  check_child_index_over_threads();
  check_bucket_counts();
  check_node_limit();
  check_node_limit_in_a_batch();
  check_colliding_names(false);
  check_colliding_names(true);
  check_hash_order(sequences, seed);
  return 0;
}
