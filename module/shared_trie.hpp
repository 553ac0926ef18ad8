// File: shared_trie.hpp
// SharedTrie: a trie as Python holds it, with the gate that calls from
// several threads pass one at a time; and the rules that make calls from
// many threads, on many tries, safe.
//
// The gate
// - Every call on a trie holds its gate from start to end, and the work that
//   needs no Python object (reading an Arrow column or a buffer, spelling a
//   listing into Arrow buffers, inserting a round of paths) runs with the
//   interpreter lock released, so that other threads run meanwhile.
// - A call from another thread waits at the gate with the interpreter lock
//   released, so that the holder can take it back: the lock is never waited
//   for while the gate is, nor the other way round. A waiting thread takes
//   the lock back every 50 ms to run signal handlers, so Ctrl-C reaches it.
// - Waiting threads are served in turn: the thread that leaves hands the
//   gate to the first one waiting, so a thread that calls again and again
//   (it keeps the interpreter lock when it leaves) cannot pass a thread
//   that was there first.
// - The thread holding the gate may call on the trie again (a signal
//   handler, a finaliser, an iterator's __next__ run inside a call): such
//   calls pass, and the rules of python_reentry.hpp apply to them.
// - The gate's fields are read and written only with the interpreter lock
//   held, which makes passing a free gate cost a few loads and stores.
//
// No call waits forever
// - A call that holds two tries (update() from another trie, ==) takes
//   their gates in one order, by address, before it reads either: two such
//   calls can never each hold what the other waits for.
// - Other waits can only close a cycle through Python code run inside a
//   call: a call on one trie consuming a walk of another, while another
//   thread does the reverse. Before a thread waits, it follows the chain of
//   holders and what each waits for; if the chain comes back to it, the call
//   raises RuntimeError naming the threads, instead of waiting forever.
// - After fork() only the forking thread exists in the child. A gate that
//   thread held stays its own; one that was free, or handed to a waiting
//   thread that had not yet woken (the trie was left whole), is free in the
//   child; one held by another thread may have been left half-changed, and
//   every call on that trie in the child raises RuntimeError.
//
// What const calls write, and what worker threads read
// - Listings are const, yet fill caches: PathTrie::child_index() and
//   totals() make and keep the child index and the folder totals (mutable
//   shared pointers), and a listing in an order keeps that order of
//   siblings in the index (ChildIndex's mutable orders). They are written
//   only by the thread that holds the gate, with the interpreter lock held
//   or released for that call alone; two calls never fill them at once.
// - Worker threads (thread_pool.hpp) only read what the calling thread
//   built before it handed them the work (the index, its orders, the
//   totals, the nodes and keys), or write parts of their own that the
//   calling thread joins after every worker has ended: a cache is never
//   first filled by a worker.
#pragma once

#include <pybind11/pybind11.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "../core/path_batch.hpp"
#include "../core/path_trie.hpp"
#include "../core/thread_pool.hpp"
#include "python_reentry.hpp"

namespace tovrin::bindings {

// How many fork()s lie between the process that was first imported into
// and this one: it moves in each child, as the child starts.
extern unsigned fork_generation;

class CallGate;

// A thread waiting at a gate, on its own stack while it waits.
struct GateWaiter {
  unsigned long thread;
  CallGate* gate;
  bool handed = false;  // the gate was handed to it
};

class CallGate {
 public:
  CallGate() : generation(fork_generation) {}
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // With the interpreter lock held. Throws what a signal handler raises
  // while it waits, and RuntimeError where waiting would never end.
  void enter() {
    const unsigned long me = PyThread_get_thread_ident();
    if (generation != fork_generation) after_fork();
    if (depth == 0) {
      owner = me;
      depth = 1;
      return;
    }
    if (owner == me) {
      ++depth;
      return;
    }
    wait_turn(me);
  }
  // With the interpreter lock held.
  void leave() noexcept {
    if (--depth == 0 && !queue.empty()) hand_over();
  }

 private:
  friend void check_for_cycle(unsigned long me, const CallGate& gate);

  void wait_turn(unsigned long me);
  void hand_over() noexcept;
  void abandon(GateWaiter& waiter) noexcept;
  void after_fork() noexcept;
  // Sleeps until the gate is handed on or 50 ms pass, without the
  // interpreter lock: whether it was handed on meanwhile.
  bool sleep_for_turn();

  unsigned long owner = 0;
  unsigned depth = 0;
  unsigned generation;
  // Handed to a waiting thread that has not woken yet.
  bool handed = false;
  // Held by a thread that does not exist in this process: refused.
  bool orphaned = false;
  std::vector<GateWaiter*> queue;  // first come, first served
  // Moves each time the gate is handed on: under `lock`, and with the
  // interpreter lock held.
  std::uint64_t turns = 0;
  std::mutex lock;
  std::condition_variable turned;
};

struct SharedTrie : PathTrie {
  CallGate gate;
};

// Holds a trie's gate for a scope.
class GateHold {
 public:
  explicit GateHold(SharedTrie& trie) : trie(&trie) { trie.gate.enter(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;
  ~GateHold() { trie->gate.leave(); }

 private:
  SharedTrie* trie;
};

// Holds the gates of a call that reads two tries (or one, if `second` is
// nullptr or the same), taken in address order.
class GatesHold {
 public:
  GatesHold(SharedTrie& first, SharedTrie* second)
      : low(second != nullptr && second < &first ? *second : first) {
    if (second != nullptr && second != &first) high.emplace(second < &first ? first : *second);
  }

 private:
  GateHold low;
  std::optional<GateHold> high;
};

// Runs `work` with the interpreter lock released. `work` touches no Python
// object; it may call the `pause` it is given, which takes the lock back,
// checks for signals and runs `check` (a change guard's) before going on.
template <typename Work, typename Check>
void without_interpreter_lock(Work&& work, Check&& check) {
  pybind11::gil_scoped_release released;
  auto pause = [&] {
    pybind11::gil_scoped_acquire held;
    check_signals();
    check();
  };
  work(pause);
}

}  // namespace tovrin::bindings
