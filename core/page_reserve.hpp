// File: page_reserve.hpp
// PageReserve: blocks of fresh memory, mapped a stretch at a time, whose
// pages threads with nothing else to do fault in before the blocks are
// used. A
// thread that fills a large amount of fresh memory it cannot share out
// (making millions of Python objects, which only the thread holding the
// interpreter lock may do) otherwise spends most of its time in the
// kernel, which clears each page it faults in.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tovrin {

class PageReserve {
 public:
  // Blocks of `block_size` bytes (a multiple of the page size), each
  // starting on a multiple of its own size, at most `most_ready` of them
  // faulted in and waiting at a time. They are mapped `most_ready` at a
  // time, in one stretch: mapping takes a lock of the process's that its
  // page faults wait for, and so one call a block would stall everyone's.
  // Throws std::bad_alloc.
  // `alone`: no thread helps, and take() faults in each block it maps, in
  // one call where the system can (Linux 5.14 on), which costs less than
  // the user's fault a page.
  PageReserve(std::size_t block_size, std::size_t most_ready, bool alone = false);
  PageReserve(const PageReserve&) = delete;
  PageReserve& operator=(const PageReserve&) = delete;
  // Unmaps the blocks never taken, and those of the stretch never faulted
  // in. Every fill() must have returned.
  ~PageReserve();

  std::size_t block_size() const { return size; }

  // A block, now the caller's (release it with release()): one whose
  // pages are in, or where none is ready yet, the next one mapped, whose
  // pages the caller's own use faults in: mapping memory of its own would
  // wait for fault_in_first's calls to end. nullptr if no memory can be
  // mapped.
  void* take();

  // Maps blocks and faults them in, keeping most_ready of them waiting,
  // until close(): what a thread that helps runs once its own work is done.
  // Returns at once if closed, or if no memory can be mapped.
  void fill();

  // Faults in one block if fewer than most_ready are waiting or being
  // faulted in; false if none was (none needed, closed, or no memory).
  bool fill_one();

  // Pages the user fills meanwhile, its own already, for fill() to fault
  // in before any block: where the system can fault a page in without
  // writing to it (Linux 5.14 on); else they are left to the user. What
  // the pages hold is left as it is. Call before any fill().
  void fault_in_first(void* data, std::size_t bytes);

  // Wakes every fill() and makes it return; take() gives what is ready.
  void close();

  // Unmaps a block take() gave.
  static void release(void* block, std::size_t block_size) noexcept;

 private:
  // The next block of the stretch mapped, mapping one if none is left;
  // nullptr if no memory can be mapped. Called with `lock` held.
  void* next_block();

  const std::size_t size;
  const std::size_t most_ready;
  const bool alone;
  std::mutex lock;  // guards what follows
  std::condition_variable room;
  std::vector<void*> ready;
  unsigned char* stretch = nullptr;  // blocks mapped, not yet given to a filler
  std::size_t stretch_left = 0;
  unsigned char* first = nullptr;  // fault_in_first's pages not yet taken up
  unsigned char* first_end = nullptr;
  // Changed with the lock held, but read by the threads that help between
  // their own steps without it, which the user takes for every block:
  // the blocks being faulted in, ready.size() + making, whether
  // fault_in_first's pages are left, and closed || exhausted.
  std::atomic<std::size_t> making{0};
  std::atomic<std::size_t> in_hand{0};
  std::atomic<bool> first_left{false};
  std::atomic<bool> stopped{false};
  bool closed = false;
  bool exhausted = false;  // no memory could be mapped
};

}  // namespace tovrin
