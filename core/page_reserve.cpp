// PageReserve: blocks mapped and faulted in by helping threads.

#include "page_reserve.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace tovrin {
namespace {

constexpr std::size_t kPage = 4096;

// Blocks faulted in at once at most. Three threads fault pages in faster
// than the user fills them; more would only contend with the user's own
// faults for the kernel's lists of free pages.
constexpr std::size_t kMostFaulting = 3;
// fault_in_first's pages faulted in a call.
constexpr std::size_t kFaultedAtOnce = 16 * kPage;

// Faults in every page of a fresh block by writing the zero it holds. Not
// with madvise(MADV_POPULATE_WRITE), which is cheaper a page but holds the
// process's lock on its mappings meanwhile: the user's own mapping and
// growing of memory (the pieces it spells itself) then waited for it.
void fault_in(void* block, std::size_t bytes) {
  auto* bytes_of = static_cast<volatile unsigned char*>(block);
  for (std::size_t at = 0; at < bytes; at += kPage) bytes_of[at] = 0;
}

}  // namespace

PageReserve::PageReserve(std::size_t block_size, std::size_t most_ready, bool alone)
    : size((block_size + kPage - 1) & ~(kPage - 1)), most_ready(most_ready), alone(alone) {
  ready.reserve(most_ready);  // so that a helper's push_back never allocates
}

PageReserve::~PageReserve() {
  for (void* block : ready) release(block, size);
  if (stretch_left > 0) munmap(stretch, stretch_left * size);
}

void* PageReserve::next_block() {
  if (stretch_left == 0) {
    if (size == 0 || most_ready == 0 || size > SIZE_MAX / (most_ready + 1)) return nullptr;
    // One block more than needed, trimmed to the part that starts on a
    // multiple of the block's size: what uses a block may lay out its own
    // parts (pymalloc's pools) from an aligned start and lose none of it.
    const std::size_t length = most_ready * size;
    void* mapped = mmap(nullptr, length + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned =
        (size & (size - 1)) == 0 ? (start + size - 1) & ~std::uintptr_t{size - 1} : start;
    if (aligned > start) munmap(mapped, aligned - start);
    const std::uintptr_t end = start + length + size;
    if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    stretch = reinterpret_cast<unsigned char*>(aligned);
    stretch_left = most_ready;
  }
  void* block = stretch;
  stretch += size;
  --stretch_left;
  return block;
}

void* PageReserve::take() {
  const std::lock_guard<std::mutex> guard(lock);
  if (ready.empty()) {
    if (exhausted) return nullptr;
    void* mapped = next_block();
    if (mapped == nullptr) {
      exhausted = true;
      stopped.store(true);
    }
#ifdef MADV_POPULATE_WRITE
    // Not with helpers: they map stretches, which would wait for it.
    if (mapped != nullptr && alone) madvise(mapped, size, MADV_POPULATE_WRITE);
#endif
    return mapped;
  }
  void* block = ready.back();
  ready.pop_back();
  in_hand.fetch_sub(1);
  room.notify_one();
  return block;
}

void PageReserve::fault_in_first(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  // The whole pages inside: a page shared with other memory is left alone.
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~std::uintptr_t{kPage - 1};
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~std::uintptr_t{kPage - 1};
  if (end <= start) return;
  const std::lock_guard<std::mutex> guard(lock);
  first = reinterpret_cast<unsigned char*>(start);
  first_end = reinterpret_cast<unsigned char*>(end);
  first_left.store(true);
#else
  (void)data;
  (void)bytes;
#endif
}

bool PageReserve::fill_one() {
  if (!first_left.load(std::memory_order_relaxed) &&
      (stopped.load(std::memory_order_relaxed) || in_hand.load(std::memory_order_relaxed) >= most_ready ||
       making.load(std::memory_order_relaxed) >= kMostFaulting)) {
    return false;
  }
  std::unique_lock<std::mutex> guard(lock);
  if (closed) return false;
#ifdef MADV_POPULATE_WRITE
  if (first != first_end) {
    unsigned char* const at = first;
    first += std::min<std::size_t>(kFaultedAtOnce, first_end - first);
    if (first == first_end) first_left.store(false);
    unsigned char* const to = first;
    guard.unlock();
    // Faults in what is not in yet, as a write would, without writing.
    if (madvise(at, to - at, MADV_POPULATE_WRITE) != 0) {
      guard.lock();
      first = first_end;  // the rest is left to the user
      first_left.store(false);
    }
    return true;
  }
#endif
  if (exhausted || ready.size() + making >= most_ready || making >= kMostFaulting) return false;
  void* block = next_block();
  if (block == nullptr) {
    exhausted = true;  // no memory to spare: the user faults its own in
    stopped.store(true);
    room.notify_all();
    return false;
  }
  ++making;
  in_hand.fetch_add(1);
  guard.unlock();
  fault_in(block, size);
  guard.lock();
  --making;
  room.notify_one();  // a helper may wait for a faulting slot
  if (closed) {
    in_hand.fetch_sub(1);
    guard.unlock();
    release(block, size);
    return false;
  }
  ready.push_back(block);
  return true;
}

void PageReserve::fill() {
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(lock);
      room.wait(guard, [this] {
        return closed || exhausted || first != first_end ||
               (ready.size() + making < most_ready && making < kMostFaulting);
      });
      if (closed || (exhausted && first == first_end)) return;
    }
    fill_one();
  }
}

void PageReserve::close() {
  {
    const std::lock_guard<std::mutex> guard(lock);
    closed = true;
    stopped.store(true);
  }
  room.notify_all();
}

void PageReserve::release(void* block, std::size_t block_size) noexcept {
  if (block != nullptr) munmap(block, (block_size + kPage - 1) & ~(kPage - 1));
}

}  // namespace tovrin
