// FolderTable: registration and growth.

#include "folder_table.hpp"

#include <utility>

namespace tovrin {

// Puts a node in the first free slot from its hash's home on; kRootId marks a free slot, so the
// root itself cannot be registered. The first node for a hash stays and later ones are dropped.
// Growing beforehand leaves a free slot to end every probe.
void FolderTable::add(std::uint64_t hash, NodeId node) {
  // At most two thirds full: probe sequences stay short.
  if (3 * (used + 1) > 2 * (used == 0 ? 0 : mask + 1)) grow();
  for (std::size_t i = home(hash);; i = (i + 1) & mask) {
    Slot& slot = slots[i];
    if (slot.node == kRootId) {
      slot = {hash, node};
      ++used;
      return;
    }
    if (slot.hash == hash) return;
  }
}

void FolderTable::grow() {
  const std::size_t size = used == 0 ? 1024 : 2 * (mask + 1);
  auto larger = std::make_unique<Slot[]>(size);  // zeroed: every slot empty
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < size) ++bits;
  // 1024 slots give 10 bits and a shift of 54: a hash's top ten bits choose its home.
  const unsigned larger_shift = 64 - bits;
  if (used != 0) {
    for (std::size_t i = 0; i <= mask; ++i) {
      const Slot& slot = slots[i];
      if (slot.node == kRootId) continue;
      std::size_t at = static_cast<std::size_t>(slot.hash >> larger_shift);
      while (larger[at].node != kRootId) at = (at + 1) & (size - 1);
      larger[at] = slot;
    }
  }
  slots = std::move(larger);
  mask = size - 1;
  shift = larger_shift;
}

}  // namespace tovrin
