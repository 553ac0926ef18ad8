// File: key_arena.hpp
// KeyArena: the bytes of every component a trie holds. Between two clears a
// trie only grows, so bytes are handed out by bumping a pointer and given
// back only all at once, when the arena dies.
#pragma once

#include <cstddef>
#include <string_view>

namespace tovrin {

class KeyArena {
 public:
  KeyArena() = default;
  KeyArena(const KeyArena&) = delete;
  KeyArena& operator=(const KeyArena&) = delete;
  KeyArena(KeyArena&& other) noexcept;
  KeyArena& operator=(KeyArena&& other) noexcept;

  // Frees every block at once: one `free` per block, whatever was stored.
  ~KeyArena();

  // Stores `key` after its length (varint.hpp), as decode_key (trie_node.hpp)
  // reads it; the record stays valid as long as the arena. Throws
  // std::bad_alloc, and is then unchanged.
  const char* store(std::string_view key);

  // Takes over every record of `other`, which is left empty: records stay
  // where they are, so what points at them stays valid.
  void adopt(KeyArena&& other) noexcept;

  // Bytes taken from the C heap, for reporting memory use.
  std::size_t allocated_bytes() const { return allocated; }

 private:
  struct Block {
    Block* next;
  };

  char* allocate_slow(std::size_t bytes);
  void release() noexcept;

  Block* blocks = nullptr;
  std::size_t next_block_size = 0;
  std::size_t allocated = 0;
  char* cursor = nullptr;
  char* limit = nullptr;
};

}  // namespace tovrin
