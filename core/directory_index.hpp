// File: directory_index.hpp
// DirectoryIndex: finds the children of a folder by its whole path in one
// probe, so inserting a path into a known folder skips the walk from the
// root. A flat open-addressing table: the probe reads one slot, and the
// key's bytes lie next to the child map they lead to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "trie_node.hpp"

namespace tovrin {

class DirectoryIndex {
 public:
  static std::uint64_t hash(std::string_view path) { return KeyHash{}(path); }

  struct Entry {
    std::string_view path;  // the indexed copy, valid as long as the index
    ChildMap* children;     // null if the folder is not indexed
  };

  Entry find(std::string_view path, std::uint64_t path_hash) const;

  // Indexes `children` under `path`, which must stay valid as long as the
  // index (it is not copied) and must not be indexed yet. Throws
  // std::bad_alloc if the table cannot grow, and is then unchanged.
  void insert(std::string_view path, std::uint64_t path_hash, ChildMap* children);

  // Forgets every folder and gives the table back.
  void clear() noexcept;

 private:
  struct Slot {
    std::uint64_t hash;
    const char* key;
    std::size_t length;
    ChildMap* children;  // null in an empty slot
  };

  void grow();

  std::vector<Slot> slots;  // a power of two in size, at most half full
  std::size_t count = 0;
};

}  // namespace tovrin
