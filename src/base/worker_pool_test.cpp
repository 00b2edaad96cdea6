#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A gate that tasks wait at until it opens; bounded, so that a fault shows
// as a failure rather than a hung test.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool waitOpen() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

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
    {
      // Two groups after each other: the threads are the pool's, made once.
      for (int round = 0; round < 2; ++round) {
        OrderedTasks tasks(pool);
        for (std::size_t i = 0; i < c.tasks; ++i) {
          tasks.add([&, i] {
            ++runs[i];
            std::lock_guard<std::mutex> lock(m);
            threads.insert(std::this_thread::get_id());
            if (round == 0) order.push_back(i);
            return Error();
          });
        }
        EXPECT_TRUE(tasks.wait().ok());
      }
    }
    for (std::size_t i = 0; i < c.tasks; ++i) EXPECT_EQ(2, runs[i].load()) << "task " << i;
    EXPECT_LE(threads.size(), c.workers + 1);
    if (c.workers == 0) {
      EXPECT_EQ(c.tasks > 0 ? 1u : 0u, threads.size());
      for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(i, order[i]);
    }
  }
}

// Of several failures the one of the first task is reported, even when a
// later one fails first; every task before it has run, and none after a
// failure that was known when it came up.
TEST(WorkerPoolTest, FirstFailureInOrderIsReported) {
  for (const unsigned workers : {0u, 1u, 4u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    WorkerPool pool(workers);
    OrderedTasks tasks(pool);
    Gate lateFailed;
    std::atomic<int> ran[12] = {};
    for (std::size_t i = 0; i < 12; ++i) {
      tasks.add([&, i] {
        ++ran[i];
        // Task 3 fails only after task 7 has failed, where both run at once.
        if (i == 3) {
          if (workers > 1) {
            EXPECT_TRUE(lateFailed.waitOpen());
          }
          return Error::failure("task 3");
        }
        if (i == 7) {
          lateFailed.open();
          return Error::failure("task 7");
        }
        return Error();
      });
    }
    if (workers <= 1) lateFailed.open();
    const Error err = tasks.wait();
    EXPECT_EQ("task 3", err.message());
    for (std::size_t i = 0; i <= 3; ++i) EXPECT_EQ(1, ran[i].load()) << "task " << i;
    // One after another, nothing after the failure runs.
    if (workers == 0) {
      for (std::size_t i = 4; i < 12; ++i) EXPECT_EQ(0, ran[i].load()) << "task " << i;
    }
  }
}

// waitFor returns once the first tasks are done, while a later one is still
// held up, and reports no failure of a task beyond them.
TEST(WorkerPoolTest, WaitForTheFirstTasksDoesNotWaitForLaterOnes) {
  WorkerPool pool(2);
  OrderedTasks tasks(pool);
  Gate release;
  std::atomic<bool> lateDone{false};
  for (std::size_t i = 0; i < 4; ++i) tasks.add([] { return Error(); });
  tasks.add([&] {
    EXPECT_TRUE(release.waitOpen());
    lateDone = true;
    return Error::failure("late");
  });
  EXPECT_TRUE(tasks.waitFor(4).ok());
  EXPECT_FALSE(lateDone.load());
  release.open();
  EXPECT_EQ("late", tasks.waitFor(5).message());
  EXPECT_TRUE(lateDone.load());
}

// A task may wait for tasks of its own on the same pool, even with a single
// worker: whoever waits runs what is queued.
TEST(WorkerPoolTest, TasksMayWaitForTasks) {
  for (const unsigned workers : {0u, 1u, 3u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    WorkerPool pool(workers);
    OrderedTasks outer(pool);
    std::atomic<int> inner{0};
    for (int i = 0; i < 4; ++i) {
      outer.add([&] {
        OrderedTasks mine(pool);
        for (int k = 0; k < 8; ++k) {
          mine.add([&] {
            ++inner;
            return Error();
          });
        }
        return mine.wait();
      });
    }
    EXPECT_TRUE(outer.wait().ok());
    EXPECT_EQ(32, inner.load());
  }
}

// Tasks run side by side: each waits for all of them to have started, which
// one after another they never would.
TEST(WorkerPoolTest, TasksRunSideBySide) {
  WorkerPool pool(3);
  OrderedTasks tasks(pool);
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  for (int i = 0; i < 4; ++i) {
    tasks.add([&] {
      std::unique_lock<std::mutex> lock(m);
      ++started;
      cv.notify_all();
      const bool all = cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 4; });
      return all ? Error() : Error::failure("ran one after another");
    });
  }
  EXPECT_TRUE(tasks.wait().ok());
}

}  // namespace
