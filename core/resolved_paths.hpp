// File: resolved_paths.hpp
// ResolvedPaths: spells the paths of a depth-first walk with ".." resolved
// lexically, in memory that grows with the depth of the walk plus the length
// of its longest path, never with their product.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// A walk names each node it visits by a cell: the node's resolved path as a
// chain of components, each cell pointing at the one before it. A ".." step
// gives back an existing cell (its parent's parent), so a climb costs
// nothing; only ordinary steps make a cell. Cells are made and released in
// stack order, like the frames of the walk that owns them.
//
// The spelling of the last cell asked for is kept in one buffer; spelling a
// neighbour of it rewrites only the components that differ.
//
// Keys are views into the trie: the trie must not change while cells made
// from them are alive.
class ResolvedPaths {
 public:
  using Cell = std::uint32_t;
  // The empty relative path, where a walk starts (spelled ".").
  static constexpr Cell kRoot = 0;

  ResolvedPaths();

  // The cell of the child `key` of the node whose cell is `parent`: "/" below
  // the root is the absolute root; ".." climbs one component, stays at "/"
  // when absolute, and stacks up when relative and there is nothing to
  // climb. May add a cell; throws std::bad_alloc and adds nothing then.
  Cell child(Cell parent, std::string_view key);

  // The path of `cell`, valid until the next call that changes this object.
  std::string_view spell(Cell cell);

  // The path of the child `key` of `parent`, for a child that gets no cell
  // of its own (a leaf): child() and spell() in one, with nothing kept.
  std::string_view spell_leaf(Cell parent, std::string_view key);

  // Cells made from here on are released by release_to(mark()).
  std::size_t mark() const { return cells.size(); }
  void release_to(std::size_t mark);

  // Forgets every cell; the object is as new.
  void reset();

 private:
  struct Entry {
    Cell parent;
    std::uint32_t depth;  // components below the root cell
    std::string_view key;
    std::size_t length;  // of the spelled path
  };
  static constexpr Cell kAbsoluteRoot = 1;

  bool is_spelled(Cell cell) const {
    const Entry& entry = cells[cell];
    return entry.depth < spelled.size() && spelled[entry.depth] == cell;
  }

  std::vector<Entry> cells;
  // The chain of cells that `buffer` spells, from its root cell down.
  std::vector<Cell> spelled;
  std::string buffer;
  std::vector<Cell> pending;  // scratch of spell()
};

}  // namespace tovrin
