// File: arena_reserve.hpp
// ArenaReserve: while it lives, the arenas pymalloc asks for (where it
// makes small objects such as the str of each path) come from a
// PageReserve of its own, whose pages are faulted in before use. A list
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
  // Hands out the blocks of a PageReserve(kPymallocArena, most_ready,
  // alone) as arenas until destroyed. The first ArenaReserve puts an arena
  // allocator in place for the life of the process: the one it found takes
  // every arena that was not a block given out here. Call with the
  // interpreter lock held.
  ArenaReserve(std::size_t most_ready, bool alone);
  ArenaReserve(const ArenaReserve&) = delete;
  ArenaReserve& operator=(const ArenaReserve&) = delete;
  ~ArenaReserve();

  // The blocks, for the threads that help to fill.
  PageReserve& pages() { return reserve; }

  // Whether arenas can come from a reserve in this interpreter: a build
  // with pymalloc and the interpreter lock.
  static bool available();

 private:
  PageReserve reserve;
};

}  // namespace tovrin::bindings
