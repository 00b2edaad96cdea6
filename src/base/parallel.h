// Independent pieces of work run side by side on the standard library's
// threads: the four channel files are decoded at once, one task per file,
// and the same helper serves any set of tasks that share nothing but their
// inputs; the blocks of a band run the same way, with the failure that
// comes first in reading order reported. The threads are the process's
// shared workers, made once. No OS code; waiting threads block,
// they never spin.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/worker_pool.h"

// The number of threads worth running at once: the hardware's, at least 1.
inline unsigned availableCores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// Calls task(i) once for every i in [0, count), on at most `threads` threads
// at once, the calling thread among them. Indices are handed out in
// increasing order as threads come free, so with one thread every call runs
// in order on the caller's thread. Returns when every call has returned.
// The other threads are the process's shared workers (sharedWorkers), made
// once, not for every call; when no further thread can be had, the threads
// there are do the rest. Calls may nest. `task` must not throw, and calls
// with different indices must not share anything they change.
inline void parallelFor(std::size_t count, unsigned threads,
                        const std::function<void(std::size_t)>& task) {
  // What the caller and its helpers share. It outlives the call: a helper
  // that the pool starts only after the work is all taken finds `closed`
  // and returns without touching the caller's frame, so the caller waits
  // only for helpers that are at work, never for queued ones. A caller that
  // waited for every helper it queued would run other queued work while it
  // waited, and a long piece of that (another plate's strips) would hold up
  // the caller's own chain of work behind it.
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t active = 0;
    bool closed = false;
  };
  const auto work = [count, &task](std::atomic<std::size_t>& next) {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
  };
  const std::size_t helpers = std::min<std::size_t>(count, std::max(threads, 1u)) - (count > 0);
  std::shared_ptr<Shared> shared;
  if (helpers > 0) {
    try {
      shared = std::make_shared<Shared>();
    } catch (const std::bad_alloc&) {
      // Without the memory to share the work, the caller does it all.
    }
  }
  if (!shared) {
    std::atomic<std::size_t> next{0};
    work(next);
    return;
  }
  WorkerPool& pool = sharedWorkers(static_cast<unsigned>(helpers));
  for (std::size_t t = 0; t < helpers; ++t) {
    pool.post([shared, work] {
      {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->closed) return;
        ++shared->active;
      }
      work(shared->next);
      const std::lock_guard<std::mutex> lock(shared->mutex);
      if (--shared->active == 0) shared->idle.notify_all();
    });
  }
  work(shared->next);
  // Every index is taken: what is left is the helpers finishing theirs.
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->closed = true;
  shared->idle.wait(lock, [&] { return shared->active == 0; });
}

// Runs task(i, worker) for every i in [0, count) on at most `threads`
// threads, the calling thread among them, and returns the failure of the
// lowest i that failed, whenever it failed: the work's reading order, not
// the order in time, decides which error a caller sees. Each thread first
// makes a worker of its own with makeWorker() (its buffers, its decoder),
// then pulls indices in increasing order for as long as there are any.
// Once an index has failed, no higher index is started (those running
// finish), while every lower one is still done, since it may fail too.
// Memory a thread cannot get (std::bad_alloc from makeWorker or task) fails
// the index it was at with Error::outOfMemory(), never the process; a
// worker that cannot be made fails as index 0 would, so that the run ends
// with that error.
template <typename MakeWorker, typename Task>
Error runInReadingOrder(std::size_t count, unsigned threads, const MakeWorker& makeWorker,
                        const Task& task) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> firstFailed{std::numeric_limits<std::size_t>::max()};
  std::mutex errorMutex;
  Error firstError;
  const auto fail = [&](std::size_t i, Error err) {
    std::lock_guard<std::mutex> lock(errorMutex);
    if (i < firstFailed.load()) {
      firstFailed.store(i);
      firstError = std::move(err);
    }
  };
  const auto used = static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), count));
  parallelFor(used, used, [&](std::size_t) {
    std::size_t i = 0;
    try {
      auto worker = makeWorker();
      for (;;) {
        i = next.fetch_add(1);
        if (i >= count || i > firstFailed.load()) return;
        Error err = task(i, worker);
        if (!err.ok()) fail(i, std::move(err));
      }
    } catch (const std::bad_alloc&) {
      fail(i, Error::outOfMemory());
    }
  });
  return firstError;
}
