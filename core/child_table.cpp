// ChildTable: allocation and insertion.

#include "child_table.hpp"

#include <cstdlib>
#include <new>
#include <utility>

namespace tovrin {

ChildTable::ChildTable(ChildTable&& other) noexcept
    : groups(std::exchange(other.groups, nullptr)), group_mask(std::exchange(other.group_mask, 0)) {}

ChildTable& ChildTable::operator=(ChildTable&& other) noexcept {
  if (this != &other) {
    std::free(groups);
    groups = std::exchange(other.groups, nullptr);
    group_mask = std::exchange(other.group_mask, 0);
  }
  return *this;
}

ChildTable::~ChildTable() { std::free(groups); }

ChildTable ChildTable::make() { return make_groups(2); }

ChildTable ChildTable::make_groups(std::size_t count) {
  ChildTable made;
  // Zeroed memory is a table of empty slots.
  made.groups = static_cast<Group*>(std::calloc(count, sizeof(Group)));
  if (made.groups == nullptr) throw std::bad_alloc();
  made.group_mask = count - 1;
  return made;
}

void ChildTable::add(std::uint32_t hash, NodeId id) {
  for (std::size_t g = group_of(hash);; g = (g + 1) & group_mask) {
    Group& group = groups[g];
    std::uint64_t controls;
    std::memcpy(&controls, group.control, 8);
    // Exact for the lowest zero byte, which is the one taken.
    const std::uint64_t empty = zero_bytes(controls);
    if (empty != 0) {
      const int slot = __builtin_ctzll(empty) / 8;
      group.control[slot] = static_cast<unsigned char>(control_byte(hash));
      group.ids[slot] = id;
      return;
    }
  }
}

}  // namespace tovrin
