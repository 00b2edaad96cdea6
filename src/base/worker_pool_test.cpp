#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Posts every task to `pool` and helps until all of them have run, as
// parallelFor does.
void runAll(WorkerPool& pool, const std::vector<std::function<void()>>& tasks) {
  std::atomic<std::size_t> left{tasks.size()};
  for (const std::function<void()>& task : tasks) {
    pool.post([&, task] {
      task();
      if (left.fetch_sub(1) == 1) pool.wake();
    });
  }
  pool.helpUntil([&] { return left.load() == 0; });
}

// Every task runs once, on the pool's threads or the waiting one, and on no
// other; with no worker at all (none could be had) the waiting thread does
// all of it, in order.
TEST(WorkerPoolTest, EveryTaskRunsOnceOnThePoolsThreads) {
  struct Case {
    unsigned workers;
    std::size_t tasks;
  };
  const Case cases[] = {{0, 5}, {1, 1}, {1, 50}, {3, 0}, {3, 200}, {8, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.tasks) + " tasks");
    WorkerPool pool(c.workers);
    EXPECT_EQ(c.workers, pool.workers());
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[c.tasks + 1]);
    for (std::size_t i = 0; i <= c.tasks; ++i) runs[i] = 0;
    std::mutex m;
    std::set<std::thread::id> threads;
    std::vector<std::size_t> order;
    // Two groups after each other: the threads are the pool's, made once.
    for (int round = 0; round < 2; ++round) {
      std::vector<std::function<void()>> tasks;
      for (std::size_t i = 0; i < c.tasks; ++i) {
        tasks.push_back([&, i, round] {
          ++runs[i];
          std::lock_guard<std::mutex> lock(m);
          threads.insert(std::this_thread::get_id());
          if (round == 0) order.push_back(i);
        });
      }
      runAll(pool, tasks);
    }
    for (std::size_t i = 0; i < c.tasks; ++i) EXPECT_EQ(2, runs[i].load()) << "task " << i;
    EXPECT_LE(threads.size(), c.workers + 1);
    if (c.workers == 0) {
      EXPECT_EQ(c.tasks > 0 ? 1u : 0u, threads.size());
      for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(i, order[i]);
    }
  }
}

// Tasks left queued when the pool ends still run: by its threads, or with
// none at all, by the one that ends it.
TEST(WorkerPoolTest, QueuedTasksRunBeforeThePoolEnds) {
  for (const unsigned workers : {0u, 2u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    std::atomic<int> ran{0};
    {
      WorkerPool pool(workers);
      for (int i = 0; i < 20; ++i) pool.post([&] { ++ran; });
    }
    EXPECT_EQ(20, ran.load());
  }
}

// A task may wait for tasks of its own on the same pool, even with a single
// worker or none: whoever waits runs what is queued.
TEST(WorkerPoolTest, TasksMayWaitForTasks) {
  for (const unsigned workers : {0u, 1u, 3u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    WorkerPool pool(workers);
    std::atomic<int> inner{0};
    std::vector<std::function<void()>> outer;
    for (int i = 0; i < 4; ++i) {
      outer.push_back(
          [&] { runAll(pool, std::vector<std::function<void()>>(8, [&] { ++inner; })); });
    }
    runAll(pool, outer);
    EXPECT_EQ(32, inner.load());
  }
}

// Tasks run side by side: each waits for all of them to have started, which
// one after another they never would.
TEST(WorkerPoolTest, TasksRunSideBySide) {
  WorkerPool pool(3);
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> together{0};
  runAll(pool, std::vector<std::function<void()>>(4, [&] {
           std::unique_lock<std::mutex> lock(m);
           ++started;
           cv.notify_all();
           if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 4; }))
             ++together;
         }));
  EXPECT_EQ(4, together.load());
}

}  // namespace
