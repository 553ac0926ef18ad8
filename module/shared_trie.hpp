// File: shared_trie.hpp
// SharedTrie: a trie as Python holds it, with the gate that calls from
// several threads pass one at a time.
//
// Every call on a trie holds its gate from start to end, and the work that
// needs no Python object (reading an Arrow column or a buffer, spelling a
// listing into Arrow buffers) runs with the interpreter lock released, so
// that other threads run meanwhile. A call from another thread then waits
// at the gate for the first call to end, with the interpreter lock
// released, so that the holder can take it back: the lock is never waited
// for while the gate is, nor the other way round. The thread holding the
// gate may call on the trie again (a signal handler, a finaliser, an
// iterator's __next__ run inside a call): such calls pass, and the rules of
// python_reentry.hpp apply to them as before.
//
// The gate's fields are read and written only with the interpreter lock
// held, which makes passing it cost a few loads and stores.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <string_view>
#include <vector>

#include "../core/path_batch.hpp"
#include "../core/path_trie.hpp"
#include "../core/thread_pool.hpp"
#include "python_reentry.hpp"

namespace tovrin::bindings {

class CallGate {
 public:
  // With the interpreter lock held. Throws what a signal handler raises
  // while it waits.
  void enter() {
    const unsigned long me = PyThread_get_thread_ident();
    if (depth != 0 && owner == me) {
      ++depth;
      return;
    }
    while (depth != 0) wait();
    owner = me;
    depth = 1;
  }
  // With the interpreter lock held.
  void leave() noexcept {
    if (--depth == 0 && waiting != 0) {
      {
        const std::lock_guard<std::mutex> guard(lock);
        ++turns;
      }
      turned.notify_all();
    }
  }

 private:
  void wait() {
    const std::uint64_t seen = turns;
    ++waiting;
    bool turned_over;
    Py_BEGIN_ALLOW_THREADS
    {
      // Released before the interpreter lock is taken back: the thread
      // that opens the gate takes this while it holds that lock.
      std::unique_lock<std::mutex> guard(lock);
      // Now and then the interpreter lock is taken back to run signal
      // handlers, so that Ctrl-C reaches a thread that waits here.
      turned_over = turned.wait_for(guard, std::chrono::milliseconds(50), [&] { return turns != seen; });
    }
    Py_END_ALLOW_THREADS
    --waiting;
    if (!turned_over) check_signals();
  }

  unsigned long owner = 0;
  unsigned depth = 0;
  unsigned waiting = 0;
  // Moves each time the gate opens with threads waiting: under `lock`,
  // and with the interpreter lock held.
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

// Inserts `paths` with the interpreter lock released, over up to
// max_threads() threads. The bytes they view must stay where they are
// meanwhile, though other threads run: Arrow buffers the call holds, or
// str and bytes objects it holds references to.
// With `sizes` (as many as the paths, or nullptr), each path's node takes
// the size at its place.
inline void insert_without_interpreter_lock(PathTrie& trie, const std::vector<std::string_view>& paths,
                                            const std::uint64_t* sizes = nullptr) {
  if (paths.empty()) return;
  const unsigned threads = max_threads();
  const pybind11::gil_scoped_release released;
  if (sizes != nullptr) {
    trie.insert_with_sizes(paths.data(), sizes, paths.size(), threads);
  } else {
    insert_paths(trie, paths.data(), paths.size(), threads);
  }
}

}  // namespace tovrin::bindings
