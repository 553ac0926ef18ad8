// ChildTable: allocation and insertion.

#include "child_table.hpp"

#include <utility>

#include "large_pages.hpp"
#include "page_array.hpp"
#include "thread_pool.hpp"

namespace tovrin {

ChildTable::ChildTable(ChildTable&& other) noexcept
    : groups(std::exchange(other.groups, nullptr)),
      block(std::exchange(other.block, nullptr)),
      group_mask(std::exchange(other.group_mask, 0)) {}

ChildTable& ChildTable::operator=(ChildTable&& other) noexcept {
  if (this != &other) {
    free_pages(block, block_bytes());
    groups = std::exchange(other.groups, nullptr);
    block = std::exchange(other.block, nullptr);
    group_mask = std::exchange(other.group_mask, 0);
  }
  return *this;
}

ChildTable::~ChildTable() { free_pages(block, block_bytes()); }

namespace {

// A table's groups are read before they are written: a slot is taken once
// the group's control bytes show it empty. The system maps a page of fresh
// memory that is read first to its one page of zeros, and the first write
// then copies that page and has every other core running one of the
// process's threads drop what it cached of the mapping, an interrupt each:
// with threads filling their parts' tables at once, that was 15% of the
// processor time of an update on 15 threads. A page written first costs
// one fault, and interrupts no other core.
void write_pages_first(void* data, std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  // Spread over threads where it is worth it; from a worker thread (a
  // part's table), touch_pages touches them on that thread.
  if (bytes >= (std::size_t{8} << 20) && max_threads() > 1) {
    touch_pages(data, bytes, max_threads());
    return;
  }
  auto* begin = static_cast<volatile char*>(data);
  for (std::size_t at = 0; at < bytes; at += kPage) begin[at] = 0;
  if (bytes != 0) begin[bytes - 1] = 0;  // the last page, where `data` starts inside one
}

}  // namespace

ChildTable ChildTable::make() { return make_groups(2); }

ChildTable ChildTable::make_groups(std::size_t count) {
  ChildTable made;
  // Zeroed memory is a table of empty slots, and a large table comes as
  // pages the system zeroes when first touched; one line more leaves room
  // to start at a line's boundary.
  const std::size_t bytes = (count + 1) * sizeof(Group);
  made.block = allocate_pages(bytes, true);
  write_pages_first(made.block, bytes);
  const auto address = reinterpret_cast<std::uintptr_t>(made.block);
  made.groups = reinterpret_cast<Group*>((address + alignof(Group) - 1) & ~std::uintptr_t{alignof(Group) - 1});
  made.group_mask = count - 1;
  return made;
}

bool ChildTable::place(Group& group, std::uint32_t hash, NodeId id) {
  // Exact for the lowest empty slot, which is the one taken.
  const std::uint64_t empty = group.controls().empty();
  if (empty == 0) return false;
  const std::size_t slot = slot_of(empty);
  group.control[slot] = static_cast<unsigned char>(control_byte(hash));
  group.ids[slot] = id;
  return true;
}

bool ChildTable::add(std::uint32_t hash, NodeId id) {
  for (std::size_t g = group_of(hash), probed = 0;; g = (g + 1) & group_mask, ++probed) {
    if (place(groups[g], hash, id)) return probed > kLongProbe;
  }
}

ChildTable::Added ChildTable::add_before(std::uint32_t hash, NodeId id, std::size_t end) {
  for (std::size_t g = group_of(hash), probed = 0; g < end; ++g, ++probed) {
    if (place(groups[g], hash, id)) return probed > kLongProbe ? Added::probed_long : Added::yes;
  }
  return Added::not_before_end;
}

}  // namespace tovrin
