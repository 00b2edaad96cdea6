// One set of worker threads for a whole run, made once, that every part of
// the run hands its work to (parallelFor and runInReadingOrder in
// base/parallel.h build on it). Whoever waits for tasks runs queued ones
// meanwhile, so a wait never idles a core while work is queued, and tasks
// may wait for other tasks. No OS code: the standard library's threads, a
// lock and a condition variable.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  // Starts `workers` threads. When no further thread can be had, the pool
  // has the threads started so far, none at all at worst: the threads that
  // wait for tasks (helpUntil) then do the work.
  explicit WorkerPool(unsigned workers);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs every task still queued, then ends the threads.
  ~WorkerPool();

  unsigned workers();
  // Starts further threads until there are `workers`, as many as can be had.
  void grow(unsigned workers);

  // Queues `task`; a worker, or a thread in helpUntil, runs it. Tasks run in
  // the order queued as threads come free. A task must not throw. Without
  // the memory to queue it, the task runs here and now.
  void post(std::function<void()> task);

  // Returns once `ready()` holds, running queued tasks on the calling thread
  // until then. `ready` is called under the pool's lock: it may only read
  // state that becomes true before the one who changes it calls wake().
  void helpUntil(const std::function<bool()>& ready);
  // Tells the threads in helpUntil to look at their `ready` again.
  void wake();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable changed_;  // a task queued or done, or the pool ending
  std::deque<std::function<void()>> queue_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

// The process's one pool, made when first asked for and grown to the most
// workers ever asked for (as many as can be had), never shrunk: work that
// comes band after band finds its threads there, instead of making threads
// of its own for every band. Its threads end with the process.
WorkerPool& sharedWorkers(unsigned atLeast);
