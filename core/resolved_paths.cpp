// ResolvedPaths: a stack of cells for the resolved paths of a walk.

#include "resolved_paths.hpp"

#include <new>

#include "path_components.hpp"

namespace tovrin {

ResolvedPaths::ResolvedPaths() { reset(); }

void ResolvedPaths::reset() {
  cells.clear();
  cells.push_back({kRoot, 0, {}, 0});
  cells.push_back({kAbsoluteRoot, 0, "/", 1});
  spelled.assign(1, kRoot);
  buffer.clear();
}

ResolvedPaths::Cell ResolvedPaths::child(Cell parent, std::string_view key) {
  const Entry& from = cells[parent];
  if (key == kAbsoluteKey && parent == kRoot) return kAbsoluteRoot;
  if (key == "..") {
    if (parent == kAbsoluteRoot) return kAbsoluteRoot;
    // Relative paths keep their leading ".." steps: there is nothing above
    // the empty path to climb to.
    if (parent != kRoot && from.key != "..") return from.parent;
  }
  const bool separated = from.length > 0 && parent != kAbsoluteRoot;
  const std::size_t length = from.length + (separated ? 1 : 0) + key.size();
  if (cells.size() >= UINT32_MAX) throw std::bad_alloc();
  cells.push_back({parent, from.depth + 1, key, length});
  return static_cast<Cell>(cells.size() - 1);
}

std::string_view ResolvedPaths::spell(Cell cell) {
  // Climb to the deepest cell that the buffer already spells, then write the
  // components below it.
  pending.clear();
  Cell known = cell;
  while (!is_spelled(known)) {
    if (cells[known].depth == 0) {
      spelled.assign(1, known);
      buffer.assign(cells[known].key);
      break;
    }
    pending.push_back(known);
    known = cells[known].parent;
  }
  spelled.resize(cells[known].depth + 1);
  buffer.resize(cells[known].length);
  try {
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      const Entry& entry = cells[*it];
      if (!buffer.empty() && buffer.back() != '/') buffer.push_back('/');
      buffer.append(entry.key);
      spelled.push_back(*it);
    }
  } catch (...) {
    // Out of memory: start over from the empty path, which is always right.
    spelled.assign(1, kRoot);
    buffer.clear();
    throw;
  }
  if (buffer.empty()) return ".";
  return buffer;
}

std::string_view ResolvedPaths::spell_leaf(Cell parent, std::string_view key) {
  if (key == ".." || (key == "/" && parent == kRoot)) {
    const std::size_t before = mark();
    const std::string_view path = spell(child(parent, key));
    // The spelling stays in the buffer; the cell is not needed after it.
    const Cell made = static_cast<Cell>(cells.size() - 1);
    if (cells.size() > before && is_spelled(made)) spelled.pop_back();
    if (cells.size() > before) cells.pop_back();
    return path;
  }
  // The buffer may hold more than `parent`'s spelling (an earlier leaf):
  // spell() cuts it back to the spelled chain.
  spell(parent);
  if (!buffer.empty() && buffer.back() != '/') buffer.push_back('/');
  buffer.append(key);
  return buffer;
}

void ResolvedPaths::release_to(std::size_t mark) {
  while (cells.size() > mark) {
    const Cell cell = static_cast<Cell>(cells.size() - 1);
    if (is_spelled(cell)) {
      // A later cell may reuse this number: the buffer must not claim it.
      spelled.resize(cells[cell].depth);
      buffer.resize(cells[spelled.back()].length);
    }
    cells.pop_back();
  }
}

}  // namespace tovrin
