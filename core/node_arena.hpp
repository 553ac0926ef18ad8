// File: node_arena.hpp
// NodeArena: the memory resource that holds every node, child map and key of
// one trie. Between two clears a trie only grows, so memory is handed out by
// bumping a pointer and is given back only all at once, when the arena dies.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <string_view>

namespace tovrin {

class NodeArena final : public std::pmr::memory_resource {
 public:
  NodeArena();
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // Frees every block at once. Nothing allocated here is destroyed one by
  // one, so releasing a tree costs one `free` per block, whatever its depth.
  ~NodeArena() override;

  // Copies `bytes` into the arena; the view stays valid as long as the arena.
  std::string_view copy(std::string_view bytes);

 private:
  struct Block {
    Block* next;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  // Single objects are never freed: a child map that grows leaves its old
  // bucket array behind until the whole arena goes.
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  // Gets a fresh block able to hold `bytes` at `alignment` and makes it
  // current (unless it is an oversized one-off).
  void* allocate_slow(std::size_t bytes, std::size_t alignment);

  Block* blocks = nullptr;
  std::size_t next_block_size;
  char* cursor = nullptr;
  char* limit = nullptr;
};

}  // namespace tovrin
