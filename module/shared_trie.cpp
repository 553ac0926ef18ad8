// CallGate's slow paths: waiting in turn, handing the gate on, finding a
// wait that would close a cycle, and what a child process finds after
// fork(). Everything here runs with the interpreter lock held, except the
// sleep itself.

#include "shared_trie.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace tovrin::bindings {

unsigned fork_generation = 0;

namespace {

// The thread that made this process by fork(), in the child.
unsigned long forked_by = 0;

// Every thread waiting at a gate, for finding cycles; with the generation
// it was last written in, since after fork() its threads are gone.
std::vector<GateWaiter*> waiters;
unsigned waiters_generation = 0;

// Runs in the child of every fork(), before anything else: it may only
// store numbers.
void count_fork() {
  ++fork_generation;
  forked_by = PyThread_get_thread_ident();
}

[[maybe_unused]] const bool fork_counted = [] { return pthread_atfork(nullptr, nullptr, count_fork) == 0; }();

std::vector<GateWaiter*>& current_waiters() {
  if (waiters_generation != fork_generation) {
    waiters.clear();
    waiters_generation = fork_generation;
  }
  return waiters;
}

void forget(GateWaiter* waiter) noexcept {
  std::vector<GateWaiter*>& all = current_waiters();
  const auto found = std::find(all.begin(), all.end(), waiter);
  if (found != all.end()) all.erase(found);
}

// The gate `thread` waits at now, or nullptr: the latest wait counts, as a
// signal handler's wait runs inside the thread's earlier one.
const CallGate* waited_for_by(unsigned long thread) {
  const std::vector<GateWaiter*>& all = current_waiters();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if ((*it)->thread == thread) return (*it)->gate;
  }
  return nullptr;
}

// How threading names a thread, with its identifier.
std::string thread_name(unsigned long thread) {
  const std::string number = std::to_string(thread);
  try {
    const py::object threads = py::module_::import("threading").attr("enumerate")();
    for (const py::handle each : threads) {
      const py::object ident = each.attr("ident");
      if (!ident.is_none() && ident.cast<unsigned long>() == thread) {
        return "'" + each.attr("name").cast<std::string>() + "' (" + number + ")";
      }
    }
  } catch (const std::exception&) {
    // A Python error (dropped here) or a name that is no str: the number
    // alone names it.
  }
  return "thread " + number;
}

}  // namespace

// Follows the chain from `gate`: its holder, the gate that holder waits
// for, that gate's holder, and so on. If it comes back to `me`, waiting
// would never end: RuntimeError, naming the threads in the chain.
void check_for_cycle(unsigned long me, const CallGate& gate) {
  std::vector<unsigned long> chain{me};
  const CallGate* at = &gate;
  // A chain is at most as long as the number of waiting threads.
  for (std::size_t step = 0; step <= current_waiters().size(); ++step) {
    const unsigned long holder = at->owner;
    if (holder == me) {
      std::string message = "PathTrie: waiting here would never end: " + thread_name(me) + " would wait for a trie";
      for (std::size_t i = 1; i < chain.size(); ++i) {
        message += " that " + thread_name(chain[i]) + " holds, which waits for one";
      }
      throw std::runtime_error(message + " that " + thread_name(me) + " holds");
    }
    chain.push_back(holder);
    at = waited_for_by(holder);
    if (at == nullptr) return;
  }
}

void CallGate::wait_turn(unsigned long me) {
  if (orphaned) {
    throw std::runtime_error(
        "PathTrie: another thread was changing this trie when the process forked, and may have left "
        "it half-changed: it cannot be used in this process");
  }
  check_for_cycle(me, *this);
  GateWaiter waiter{me, this};
  queue.push_back(&waiter);
  try {
    current_waiters().push_back(&waiter);
  } catch (...) {
    queue.pop_back();
    throw;
  }
  try {
    while (!waiter.handed) {
      if (owner == me && depth != 0) {
        // Handed to this thread's earlier wait, which a signal handler
        // interrupted to call here: this call passes inside it.
        abandon(waiter);
        ++depth;
        return;
      }
      const bool turned_over = sleep_for_turn();
      if (!waiter.handed && !turned_over) check_signals();
    }
  } catch (...) {
    abandon(waiter);
    throw;
  }
  handed = false;
}

bool CallGate::sleep_for_turn() {
  const std::uint64_t seen = turns;
  bool turned_over;
  Py_BEGIN_ALLOW_THREADS
  {
    // Released before the interpreter lock is taken back: the thread that
    // hands the gate on takes this while it holds that lock.
    std::unique_lock<std::mutex> guard(lock);
    turned_over = turned.wait_for(guard, std::chrono::milliseconds(50), [&] { return turns != seen; });
  }
  Py_END_ALLOW_THREADS
  return turned_over;
}

void CallGate::hand_over() noexcept {
  if (generation != fork_generation) {
    // The forking thread leaves a gate it held in the parent: the waiters
    // are threads of the parent.
    after_fork();
    return;
  }
  GateWaiter* next = queue.front();
  queue.erase(queue.begin());
  forget(next);
  owner = next->thread;
  depth = 1;
  handed = true;
  next->handed = true;
  {
    const std::lock_guard<std::mutex> guard(lock);
    ++turns;
  }
  turned.notify_all();
}

// A waiter that stops waiting (a signal handler raised, or the thread took
// the gate in a later call): out of the queue, and if the gate was handed
// to it meanwhile, on to the next.
void CallGate::abandon(GateWaiter& waiter) noexcept {
  if (waiter.handed) {
    handed = false;
    leave();
    return;
  }
  forget(&waiter);
  const auto found = std::find(queue.begin(), queue.end(), &waiter);
  if (found != queue.end()) queue.erase(found);
}

void CallGate::after_fork() noexcept {
  generation = fork_generation;
  // The waiters are threads of the parent; a lock one of them held would
  // stay locked.
  queue.clear();
  new (&lock) std::mutex();
  new (&turned) std::condition_variable();
  if (depth == 0 || owner == forked_by) return;
  if (handed) {
    // The last holder had left; the thread it was handed to is not here.
    depth = 0;
    handed = false;
    return;
  }
  orphaned = true;
  owner = 0;  // no thread's identifier
}

}  // namespace tovrin::bindings
