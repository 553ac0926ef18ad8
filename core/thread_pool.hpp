// File: thread_pool.hpp
// ThreadPool: the worker threads the core splits large jobs over, made once
// and kept for the life of the process; and how many threads a job may use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrin {

// The cores this process may run on (its CPU affinity), at least 1.
unsigned available_cores();

// How many threads a job may use at most, the calling thread included: all
// available cores unless set otherwise. Any value from 1 on is taken.
unsigned max_threads();
void set_max_threads(unsigned threads);

class ThreadPool {
 public:
  // The process's pool, made at its first use. After a fork() the child
  // has none of the parent's threads: its first use there makes a new one.
  static ThreadPool& shared();

  // Runs task(i) for every i below `tasks`, task 0 on the calling thread
  // and the others on workers, and returns when all have ended. If tasks
  // throw, the first exception is rethrown once all have ended. While
  // another caller's job holds the workers, the tasks run one after the
  // other on the calling thread instead of waiting for them.
  void run(unsigned tasks, const std::function<void(unsigned)>& task);

  // Runs item(i) for every i below `items` on `tasks` tasks, as run()
  // does, each task taking the next item not yet taken, after before(t) on
  // task t. Once one throws, no item is taken any more.
  template <typename Item, typename Before>
  void run_each(unsigned tasks, std::size_t items, Item&& item, Before&& before) {
    std::atomic<std::size_t> next{0};
    run(tasks, [&](unsigned t) {
      try {
        before(t);
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < items;) item(i);
      } catch (...) {
        next.store(items, std::memory_order_relaxed);
        throw;
      }
    });
  }
  template <typename Item>
  void run_each(unsigned tasks, std::size_t items, Item&& item) {
    run_each(tasks, items, item, [](unsigned) {});
  }

  // Makes the workers that jobs of `tasks` tasks need, if it can, so that
  // no thread is made later, in the middle of a job: under a limit on
  // memory, making a thread may fail, or even abort the process.
  void prepare(unsigned tasks) {
    if (tasks > 1) have_workers(tasks - 1);
  }

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

 private:
  ThreadPool() = default;
  // Never called: workers live as long as the process (see shared()).
  ~ThreadPool() = default;
  void work(unsigned worker);
  // Whether `count` workers exist, made if missing; false if no more can
  // be made.
  bool have_workers(unsigned count);

  std::mutex job_lock;  // held by the caller whose job the workers run
  std::mutex lock;      // guards what follows
  std::condition_variable started;
  std::condition_variable finished;
  std::vector<std::thread> workers;  // worker w runs task w + 1
  const std::function<void(unsigned)>* task = nullptr;
  unsigned tasks = 0;
  unsigned long long job = 0;  // counts jobs, so a worker runs each once
  unsigned running = 0;
  std::exception_ptr error;
};

}  // namespace tovrin
