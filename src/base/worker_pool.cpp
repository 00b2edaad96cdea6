#include "base/worker_pool.h"

#include <exception>
#include <new>
#include <system_error>
#include <utility>

WorkerPool::WorkerPool(unsigned workers) { grow(workers); }

unsigned WorkerPool::workers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<unsigned>(threads_.size());
}

void WorkerPool::grow(unsigned workers) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    threads_.reserve(workers);
    while (threads_.size() < workers) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Out of threads: fewer hands, same work.
  } catch (const std::bad_alloc&) {
  }
}

WorkerPool& sharedWorkers(unsigned atLeast) {
  static WorkerPool pool(0);
  pool.grow(atLeast);
  return pool;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
  // With no thread at all, what is left runs here.
  while (!queue_.empty()) {
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    task();
  }
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    try {
      queue_.push_back(std::move(task));
    } catch (const std::bad_alloc&) {
      lock.unlock();
      task();
      return;
    }
  }
  // One task, one thread to take it: waking every thread for each of the
  // thousands of strips a run codes cost more than the coding on a machine
  // with many cores.
  changed_.notify_one();
}

void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
    if (queue_.empty()) return;  // ending, and nothing left to do
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

void WorkerPool::helpUntil(const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (ready()) {
      // The wake-up this thread took may have been meant for a task still
      // queued: it goes on to another thread.
      if (!queue_.empty()) changed_.notify_one();
      return;
    }
    if (queue_.empty()) {
      changed_.wait(lock);
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

void WorkerPool::wake() {
  // Taken and let go, so that a thread that has just found its `ready`
  // false is waiting by the time it is told.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}
