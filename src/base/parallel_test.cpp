#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

}  // namespace
