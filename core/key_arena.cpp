// KeyArena: block allocation for the component bytes of one trie.

#include "key_arena.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "varint.hpp"

namespace tovrin {
namespace {

// Blocks double from the first size to the largest, so a small trie stays
// small while a large one pays one malloc per 256 KiB and wastes at most the
// unused tail of its last block.
constexpr std::size_t kFirstBlockSize = 1024;
constexpr std::size_t kLargestBlockSize = 256 * 1024;

}  // namespace

KeyArena::KeyArena(KeyArena&& other) noexcept
    : blocks(std::exchange(other.blocks, nullptr)),
      next_block_size(std::exchange(other.next_block_size, 0)),
      allocated(std::exchange(other.allocated, 0)),
      cursor(std::exchange(other.cursor, nullptr)),
      limit(std::exchange(other.limit, nullptr)) {}

KeyArena& KeyArena::operator=(KeyArena&& other) noexcept {
  if (this != &other) {
    release();
    blocks = std::exchange(other.blocks, nullptr);
    next_block_size = std::exchange(other.next_block_size, 0);
    allocated = std::exchange(other.allocated, 0);
    cursor = std::exchange(other.cursor, nullptr);
    limit = std::exchange(other.limit, nullptr);
  }
  return *this;
}

KeyArena::~KeyArena() { release(); }

void KeyArena::adopt(KeyArena&& other) noexcept {
  if (other.blocks == nullptr || &other == this) return;
  if (blocks == nullptr) {
    *this = std::move(other);
    return;
  }
  // Behind this arena's current block, which stays the one filled next.
  Block* last = other.blocks;
  while (last->next != nullptr) last = last->next;
  last->next = blocks->next;
  blocks->next = std::exchange(other.blocks, nullptr);
  allocated += std::exchange(other.allocated, 0);
  other.next_block_size = 0;
  other.cursor = other.limit = nullptr;
}

void KeyArena::release() noexcept {
  while (blocks != nullptr) {
    Block* next = blocks->next;
    std::free(blocks);
    blocks = next;
  }
}

const char* KeyArena::store(std::string_view key) {
  unsigned char length[kMaxVarintBytes];
  const std::size_t length_size = encode_varint(key.size(), length);
  if (key.size() > SIZE_MAX - length_size) throw std::bad_alloc();
  const std::size_t bytes = length_size + key.size();
  char* target;
  if (static_cast<std::size_t>(limit - cursor) >= bytes) {
    target = cursor;
    cursor += bytes;
  } else {
    target = allocate_slow(bytes);
  }
  std::memcpy(target, length, length_size);
  if (!key.empty()) std::memcpy(target + length_size, key.data(), key.size());
  return target;
}

// Room for `bytes` in a new block; the cursor moves past them.
char* KeyArena::allocate_slow(std::size_t bytes) {
  const std::size_t block_size = next_block_size == 0 ? kFirstBlockSize : next_block_size;
  constexpr std::size_t header = sizeof(Block);
  if (bytes > block_size - header) {
    // An oversized key gets a block of its own, linked behind the current
    // one so the current tail is not wasted.
    if (bytes > SIZE_MAX - header) throw std::bad_alloc();
    auto* block = static_cast<Block*>(std::malloc(header + bytes));
    if (block == nullptr) throw std::bad_alloc();
    allocated += header + bytes;
    block->next = blocks;
    blocks = block;
    return reinterpret_cast<char*>(block) + header;
  }
  auto* block = static_cast<Block*>(std::malloc(block_size));
  if (block == nullptr) throw std::bad_alloc();
  allocated += block_size;
  next_block_size = block_size < kLargestBlockSize ? block_size * 2 : block_size;
  block->next = blocks;
  blocks = block;
  char* start = reinterpret_cast<char*>(block) + header;
  cursor = start + bytes;
  limit = reinterpret_cast<char*>(block) + block_size;
  return start;
}

}  // namespace tovrin
