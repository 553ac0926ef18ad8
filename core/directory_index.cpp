// DirectoryIndex: linear probing over a power-of-two table.

#include "directory_index.hpp"

#include <cstring>
#include <utility>

namespace tovrin {
namespace {

// Finds a folder's child map from its path and hash by stepping from slot to slot; a null child
// map marks a free slot and ends the search. Insertion keeps at least half the slots free, so
// every probe ends. Both calls need the same hash for a path.
constexpr std::size_t kFirstSize = 64;

}  // namespace

DirectoryIndex::Entry DirectoryIndex::find(std::string_view path,
                                           std::uint64_t path_hash) const {
  if (slots.empty()) return {};
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = path_hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.children == nullptr) return {};
    if (slot.hash == path_hash && slot.length == path.size() &&
        std::memcmp(slot.key, path.data(), path.size()) == 0) {
      return {{slot.key, slot.length}, slot.children};
    }
  }
}

void DirectoryIndex::insert(std::string_view path, std::uint64_t path_hash, ChildMap* children) {
  // Of 64 slots, the 32nd folder still fits (2 * 32 = 64) and the 33rd doubles the table first.
  if (2 * (count + 1) > slots.size()) grow();
  const std::size_t mask = slots.size() - 1;
  std::size_t i = path_hash & mask;
  while (slots[i].children != nullptr) i = (i + 1) & mask;
  slots[i] = {path_hash, path.data(), path.size(), children};
  ++count;
}

void DirectoryIndex::grow() {
  std::vector<Slot> larger(slots.empty() ? kFirstSize : 2 * slots.size(), Slot{});
  const std::size_t mask = larger.size() - 1;
  for (const Slot& slot : slots) {
    if (slot.children == nullptr) continue;
    // The wider mask can change a slot's home, so each is placed anew.
    std::size_t i = slot.hash & mask;
    while (larger[i].children != nullptr) i = (i + 1) & mask;
    larger[i] = slot;
  }
  slots = std::move(larger);
}

void DirectoryIndex::clear() noexcept {
  // Swapping frees the memory, which vector::clear() would keep.
  std::vector<Slot>().swap(slots);
  count = 0;
}

}  // namespace tovrin
