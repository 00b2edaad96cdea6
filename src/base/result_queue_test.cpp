#include "base/result_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(BoundedQueueTest, HoldsItsCapacityWithoutATaker) {
  BoundedQueue<int> q(4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(q.put(i));  // must not block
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
  for (int i = 0; i < 4000; ++i) seen.insert(*q.take());
  for (auto& t : producers) t.join();
  EXPECT_EQ(4000u, seen.size());
}

// A producer on a full queue waits for a taker: the queue never holds more
// than its capacity.
TEST(BoundedQueueTest, APutOnAFullQueueWaitsForATake) {
  BoundedQueue<int> q(2);
  ASSERT_TRUE(q.put(1));
  ASSERT_TRUE(q.put(2));
  std::atomic<bool> third{false};
  std::thread producer([&] {
    q.put(3);
    third = true;
  });
  // Long enough for the producer to have put, had it not waited.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(third);
  EXPECT_EQ(1, q.take());
  producer.join();
  EXPECT_TRUE(third);
  EXPECT_EQ(2, q.take());
  EXPECT_EQ(3, q.take());
}

// Closing wakes every waiter, on either side: a taker of an empty queue gets
// nothing, a producer on a full one fails and its value is dropped.
TEST(BoundedQueueTest, CloseWakesWaitersOnBothSides) {
  BoundedQueue<int> empty(1);
  std::optional<int> taken = 7;
  std::thread taker([&] { taken = empty.take(); });
  BoundedQueue<int> full(1);
  ASSERT_TRUE(full.put(1));
  bool putResult = true;
  std::thread producer([&] { putResult = full.put(2); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  empty.close();
  full.close();
  taker.join();
  producer.join();
  EXPECT_EQ(std::nullopt, taken);
  EXPECT_FALSE(putResult);
  // What was put before closing is still handed out, and then the end.
  EXPECT_EQ(1, full.take());
  EXPECT_EQ(std::nullopt, full.take());
}

TEST(BoundedQueueTest, APutAfterCloseFails) {
  BoundedQueue<int> q(4);
  q.close();
  EXPECT_FALSE(q.put(1));
  EXPECT_EQ(std::nullopt, q.take());
}

}  // namespace
