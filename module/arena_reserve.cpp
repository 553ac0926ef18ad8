// ArenaReserve: an arena allocator that gives out a PageReserve's blocks
// while a reserve is active, and passes everything else to the allocator
// it replaced.

#include <Python.h>

#include "arena_reserve.hpp"

#include <mutex>
#include <unordered_set>

namespace tovrin::bindings {
namespace {

// Arenas are made and freed with an interpreter lock held, but
// interpreters with a lock of their own (3.12 on) share this allocator.
std::mutex lock;
PyObjectArenaAllocator replaced{};
bool installed = false;
PageReserve* active = nullptr;
// The blocks given out as arenas and not yet freed: only these are
// unmapped here.
std::unordered_set<void*>* given = nullptr;

void* arena_alloc(void*, std::size_t size) {
  {
    const std::lock_guard<std::mutex> guard(lock);
    if (active != nullptr && size == active->block_size()) {
      if (void* block = active->take()) {
        try {
          given->insert(block);
          return block;
        } catch (...) {  // no memory to note it in: the block goes back to the system
          PageReserve::release(block, size);
        }
      }
    }
  }
  return replaced.alloc(replaced.ctx, size);
}

void arena_free(void*, void* arena, std::size_t size) {
  {
    const std::lock_guard<std::mutex> guard(lock);
    if (given->erase(arena) != 0) {
      PageReserve::release(arena, size);
      return;
    }
  }
  replaced.free(replaced.ctx, arena, size);
}

}  // namespace

bool ArenaReserve::available() {
#if defined(WITH_PYMALLOC) && !defined(Py_GIL_DISABLED)
  return sizeof(void*) == 8;
#else
  return false;
#endif
}

ArenaReserve::ArenaReserve(std::size_t most_ready, bool alone) : reserve(kPymallocArena, most_ready, alone) {
  const std::lock_guard<std::mutex> guard(lock);
  if (!installed) {
    given = new std::unordered_set<void*>();  // never freed: arenas outlive everything here
    PyObject_GetArenaAllocator(&replaced);
    PyObjectArenaAllocator mine{nullptr, arena_alloc, arena_free};
    PyObject_SetArenaAllocator(&mine);
    installed = true;
  }
  active = &reserve;
}

ArenaReserve::~ArenaReserve() {
  const std::lock_guard<std::mutex> guard(lock);
  active = nullptr;
}

}  // namespace tovrin::bindings
