#include "base/result_queue.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

TEST(BoundedQueueTest, HoldsItsCapacityWithoutATaker) {
  BoundedQueue<int> q(4);
  for (int i = 0; i < 4; ++i) q.put(i);  // must not block
  for (int i = 0; i < 4; ++i) EXPECT_EQ(i, q.take());
}

TEST(BoundedQueueTest, ManyProducersOneConsumer) {
  BoundedQueue<int> q(4);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&q, p] {
      for (int i = 0; i < 1000; ++i) q.put(p * 1000 + i);
    });
  }
  std::set<int> seen;
  for (int i = 0; i < 4000; ++i) seen.insert(q.take());
  for (auto& t : producers) t.join();
  EXPECT_EQ(4000u, seen.size());
}

}  // namespace
