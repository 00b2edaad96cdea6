#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ParallelForTest, CallsEveryIndexExactlyOnce) {
  struct Case {
    std::size_t count;
    unsigned threads;
  };
  const Case cases[] = {{0, 4}, {1, 4}, {4, 4}, {4, 2}, {7, 3}, {100, 8}, {5, 0}};
  for (const Case& c : cases) {
    std::unique_ptr<std::atomic<int>[]> calls(new std::atomic<int>[c.count + 1]);
    for (std::size_t i = 0; i <= c.count; ++i) calls[i] = 0;
    parallelFor(c.count, c.threads, [&](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(1, calls[i].load())
          << "index " << i << " of " << c.count << ", " << c.threads << " threads";
    }
    EXPECT_EQ(0, calls[c.count].load()) << "index past the end, " << c.count;
  }
}

TEST(ParallelForTest, OneThreadRunsTheCallsInOrderOnTheCaller) {
  std::vector<std::size_t> order;
  std::vector<std::thread::id> where;
  parallelFor(5, 1, [&](std::size_t i) {
    order.push_back(i);
    where.push_back(std::this_thread::get_id());
  });
  EXPECT_EQ((std::vector<std::size_t>{0, 1, 2, 3, 4}), order);
  for (const std::thread::id& id : where) EXPECT_EQ(std::this_thread::get_id(), id);
}

TEST(ParallelForTest, TasksRunSideBySide) {
  // Each task waits until all four have started: run one after another they
  // would never get there. The wait is bounded so that a fault shows as a
  // failure, not as a hung test.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> metAll{0};
  parallelFor(4, 4, [&](std::size_t) {
    std::unique_lock<std::mutex> lock(m);
    ++started;
    cv.notify_all();
    if (cv.wait_for(lock, std::chrono::seconds(30), [&] { return started == 4; })) ++metAll;
  });
  EXPECT_EQ(4, metAll.load());
}

// Work that comes call after call, as bands do, runs on threads made once:
// a thread meets its first index only once, however many calls there are.
TEST(ParallelForTest, ThreadsAreMadeOnceNotForEveryCall) {
  thread_local bool seen = false;
  std::atomic<int> freshThreads{0};
  for (int call = 0; call < 50; ++call) {
    parallelFor(8, 4, [&](std::size_t) {
      if (!seen) {
        seen = true;
        ++freshThreads;
      }
    });
  }
  // The caller and the shared workers, which other tests may have grown.
  EXPECT_LE(freshThreads.load(), 1 + static_cast<int>(sharedWorkers(0).workers()));
  EXPECT_LT(freshThreads.load(), 20);
}

// A call inside a call, on more threads than the workers have free, still
// runs every index once: whoever waits runs what is queued.
TEST(ParallelForTest, CallsMayNest) {
  for (const unsigned threads : {1u, 2u, 4u, 16u}) {
    std::atomic<int> calls[6][6] = {};
    parallelFor(6, threads, [&](std::size_t i) {
      parallelFor(6, threads, [&](std::size_t k) { ++calls[i][k]; });
    });
    for (auto& row : calls) {
      for (auto& c : row) EXPECT_EQ(1, c.load()) << threads << " threads";
    }
  }
}

// Two blocks fail on two threads, both started before either fails; the
// failure of one is held back until the other's thread has finished with
// its worker (it has recorded its failure by then): the order in time is
// forced both ways. The error reported is the first in reading order either
// way: neither the first failure in time nor the last.
TEST(RunInReadingOrderTest, ReportsTheFirstFailureInReadingOrderWhateverTheTiming) {
  struct Case {
    const char* what;
    std::size_t failsFirstInTime;
  };
  const Case cases[] = {{"the later block fails first", 1}, {"the earlier block fails first", 0}};
  for (const Case& c : cases) {
    std::promise<void> started[2];
    const std::shared_future<void> startedSeen[2] = {started[0].get_future().share(),
                                                     started[1].get_future().share()};
    // A thread's worker is destroyed once that thread has pulled its last
    // index, after its task's failure is recorded.
    std::promise<void> firstDone;
    const std::shared_future<void> firstDoneSeen = firstDone.get_future().share();
    struct Worker {
      std::promise<void>* done = nullptr;  // set on the thread of the block that fails first
      ~Worker() {
        if (done != nullptr) done->set_value();
      }
    };
    std::atomic<bool> timedOut{false};
    const auto await = [&](const std::shared_future<void>& f) {
      // Only a runner that does not run the two side by side waits this long.
      if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) timedOut = true;
    };
    const Error err = runInReadingOrder(
        2, 2, [] { return std::make_unique<Worker>(); },
        [&](std::size_t i, std::unique_ptr<Worker>& worker) {
          started[i].set_value();
          if (i == c.failsFirstInTime) {
            await(startedSeen[1 - i]);
            worker->done = &firstDone;
          } else {
            await(firstDoneSeen);
          }
          return Error::failure("block " + std::to_string(i));
        });
    ASSERT_FALSE(timedOut.load()) << c.what;
    EXPECT_EQ("block 0", err.message()) << c.what;
  }
}

// Once a block has failed no later one is started, while every earlier one
// still runs, since it may fail too; memory a task cannot get fails its
// block as out of memory.
TEST(RunInReadingOrderTest, StopsAfterAFailureAndTellsOutOfMemory) {
  struct Case {
    const char* what;
    bool outOfMemory;
  };
  for (const Case& c : {Case{"an error", false}, Case{"no memory", true}}) {
    std::vector<int> ran(6, 0);
    const Error err = runInReadingOrder(
        ran.size(), 1, [] { return 0; },
        [&](std::size_t i, int&) {
          ++ran[i];
          if (i != 3) return Error();
          if (c.outOfMemory) throw std::bad_alloc();
          return Error::failure("block 3");
        });
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 0, 0}), ran) << c.what;
    EXPECT_EQ(c.outOfMemory, err.isOutOfMemory()) << c.what;
    EXPECT_EQ(c.outOfMemory ? "out of memory" : "block 3", err.message()) << c.what;
  }
  // No failure: every block once, on any number of threads.
  std::vector<std::atomic<int>> calls(50);
  EXPECT_TRUE(runInReadingOrder(
                  calls.size(), 4, [] { return 0; },
                  [&](std::size_t i, int&) {
                    ++calls[i];
                    return Error();
                  })
                  .ok());
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(1, calls[i].load()) << i;
}

}  // namespace
