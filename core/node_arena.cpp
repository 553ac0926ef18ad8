// NodeArena: block allocation for the nodes of one trie.

#include "node_arena.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tovrin {
namespace {

// Blocks double from the first size to the largest, so a small trie stays
// small while a large one pays one malloc per 64 KiB and wastes at most the
// unused tail of its last block.
constexpr std::size_t kFirstBlockSize = 1024;
constexpr std::size_t kLargestBlockSize = 64 * 1024;

char* align_up(char* p, std::size_t alignment) {
  auto address = reinterpret_cast<std::uintptr_t>(p);
  address = (address + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
  return reinterpret_cast<char*>(address);
}

}  // namespace

NodeArena::NodeArena() : next_block_size(kFirstBlockSize) {}

NodeArena::~NodeArena() {
  while (blocks != nullptr) {
    Block* next = blocks->next;
    std::free(blocks);
    blocks = next;
  }
}

std::string_view NodeArena::copy(std::string_view bytes) {
  if (bytes.empty()) return {};
  auto* target = static_cast<char*>(allocate(bytes.size(), 1));
  std::memcpy(target, bytes.data(), bytes.size());
  return {target, bytes.size()};
}

void* NodeArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (cursor != nullptr) {
    char* start = align_up(cursor, alignment);
    if (start <= limit && static_cast<std::size_t>(limit - start) >= bytes) {
      cursor = start + bytes;
      return start;
    }
  }
  return allocate_slow(bytes, alignment);
}

void* NodeArena::allocate_slow(std::size_t bytes, std::size_t alignment) {
  const std::size_t block_size = next_block_size;
  const std::size_t header = (sizeof(Block) + alignment - 1) & ~(alignment - 1);
  if (bytes > block_size - header - alignment) {
    // An oversized request (a huge bucket array or key) gets a block of its
    // own, linked behind the current one so the current tail is not wasted.
    if (bytes > SIZE_MAX - header - alignment) throw std::bad_alloc();
    auto* block = static_cast<Block*>(std::malloc(header + alignment + bytes));
    if (block == nullptr) throw std::bad_alloc();
    block->next = blocks;
    blocks = block;
    return align_up(reinterpret_cast<char*>(block) + sizeof(Block), alignment);
  }
  auto* block = static_cast<Block*>(std::malloc(block_size));
  if (block == nullptr) throw std::bad_alloc();
  if (block_size < kLargestBlockSize) next_block_size = block_size * 2;
  block->next = blocks;
  blocks = block;
  char* start = align_up(reinterpret_cast<char*>(block) + sizeof(Block), alignment);
  cursor = start + bytes;
  limit = reinterpret_cast<char*>(block) + block_size;
  return start;
}

}  // namespace tovrin
