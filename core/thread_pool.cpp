// ThreadPool: workers made once, woken for each job.

#include "thread_pool.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <system_error>

namespace tovrin {
namespace {

std::atomic<unsigned> thread_limit{0};  // 0: all available cores

// Whether the process runs under a limit on its address space. Workers
// then sit out: their stacks count against the limit, and where a worker
// cannot allocate its share of a library's thread-local data (which the C
// library does when it is first needed, in the middle of a job), the C
// library ends the process instead of failing the job.
bool address_space_limited() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace

unsigned available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

unsigned max_threads() {
  const unsigned limit = thread_limit.load(std::memory_order_relaxed);
  return limit > 0 ? limit : available_cores();
}

void set_max_threads(unsigned threads) {
  thread_limit.store(threads > 0 ? threads : 1, std::memory_order_relaxed);
}

ThreadPool& ThreadPool::shared() {
  // Made on the heap and never freed: destroying a pool at exit would have
  // to join threads that may be blocked in a job, and a pool copied by
  // fork() holds threads that do not exist in the child.
  static std::atomic<ThreadPool*> pool{nullptr};
  static std::atomic<pid_t> owner{0};
  static std::mutex making;
  const pid_t process = getpid();
  ThreadPool* current = pool.load(std::memory_order_acquire);
  if (current != nullptr && owner.load(std::memory_order_relaxed) == process) return *current;
  // After a fork the mutex may have been copied locked, by a thread that
  // does not exist here: a child makes its pool without it.
  if (current != nullptr) {
    current = new ThreadPool();
    owner.store(process, std::memory_order_relaxed);
    pool.store(current, std::memory_order_release);
    return *current;
  }
  const std::lock_guard<std::mutex> guard(making);
  current = pool.load(std::memory_order_acquire);
  if (current == nullptr || owner.load(std::memory_order_relaxed) != process) {
    current = new ThreadPool();
    owner.store(process, std::memory_order_relaxed);
    pool.store(current, std::memory_order_release);
  }
  return *current;
}

void ThreadPool::run(unsigned count, const std::function<void(unsigned)>& body) {
  std::unique_lock<std::mutex> mine(job_lock, std::try_to_lock);
  if (count > 1 && mine.owns_lock() && (address_space_limited() || !have_workers(count - 1))) {
    mine.unlock();
  }
  if (count <= 1 || !mine.owns_lock()) {
    // One task, or the workers are busy with another caller's job, or
    // there are too few and no more can be made, or they sit out under a
    // limit on memory.
    std::exception_ptr first;
    for (unsigned i = 0; i < count; ++i) {
      try {
        body(i);
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    if (first) std::rethrow_exception(first);
    return;
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    task = &body;
    tasks = count;
    error = nullptr;
    running = count - 1;
    ++job;
  }
  started.notify_all();
  std::exception_ptr own;
  try {
    body(0);
  } catch (...) {
    own = std::current_exception();
  }
  std::unique_lock<std::mutex> guard(lock);
  finished.wait(guard, [this] { return running == 0; });
  task = nullptr;
  std::exception_ptr first = own ? own : error;
  guard.unlock();
  if (first) std::rethrow_exception(first);
}

bool ThreadPool::have_workers(unsigned count) {
  // Threads are made as jobs first ask for them, and kept.
  const std::lock_guard<std::mutex> guard(lock);
  try {
    while (workers.size() < count) {
      const auto worker = static_cast<unsigned>(workers.size());
      workers.emplace_back([this, worker] { work(worker); });
    }
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ThreadPool::work(unsigned worker) {
  unsigned long long seen = 0;
  std::unique_lock<std::mutex> guard(lock);
  while (true) {
    started.wait(guard, [&] { return job != seen; });
    seen = job;
    // A job of fewer tasks than there are workers leaves the rest idle.
    if (worker + 1 >= tasks) continue;
    const std::function<void(unsigned)>* body = task;
    guard.unlock();
    std::exception_ptr failed;
    try {
      (*body)(worker + 1);
    } catch (...) {
      failed = std::current_exception();
    }
    guard.lock();
    if (failed && !error) error = failed;
    if (--running == 0) finished.notify_one();
  }
}

}  // namespace tovrin
