// File: arena_reserve.hpp
// ArenaReserve: while it lives, the arenas pymalloc asks for (where it
// makes small objects such as the str of each path) come from a
// PageReserve whose pages helping threads have faulted in already. A list
// of 10M paths is over a gigabyte of fresh str objects; made on the one
// thread that holds the interpreter lock, two thirds of that thread's time
// went to page faults.
#pragma once

#include "../core/page_reserve.hpp"

namespace tovrin::bindings {

// The size of the arenas pymalloc asks for on 64-bit builds, which the
// reserve's blocks are made to. An arena of any other size is left to the
// allocator that was in place.
constexpr std::size_t kPymallocArena = std::size_t{1} << 20;

class ArenaReserve {
 public:
  // Hands out `reserve`'s blocks as arenas until destroyed. The first
  // ArenaReserve puts an arena allocator in place for the life of the
  // process: the one it found takes every arena that was not a block
  // given out here. Call with the interpreter lock held.
  explicit ArenaReserve(PageReserve& reserve);
  ArenaReserve(const ArenaReserve&) = delete;
  ArenaReserve& operator=(const ArenaReserve&) = delete;
  ~ArenaReserve();

  // Whether arenas can come from a reserve in this interpreter: a build
  // with pymalloc and the interpreter lock.
  static bool available();
};

}  // namespace tovrin::bindings
