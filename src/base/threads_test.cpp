#include "base/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

TEST(ThreadsTest, StartsTheBodyOnAThreadOfItsOwn) {
  std::atomic<bool> ran{false};
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ranOn;
  std::thread t;
  ASSERT_TRUE(startThread(&t, [&] {
                ranOn = std::this_thread::get_id();
                ran = true;
              }).ok());
  ASSERT_TRUE(t.joinable());
  t.join();
  EXPECT_TRUE(ran);
  EXPECT_NE(caller, ranOn);
}

// A body whose copy into the thread throws stands in for a system with no
// thread to give: the failure comes back as a value and no thread starts.
TEST(ThreadsTest, AFailureToStartIsAValue) {
  struct FailsToCopy {
    FailsToCopy() = default;
    FailsToCopy(const FailsToCopy&) { throw std::bad_alloc(); }
    void operator()() const {}
  };
  const FailsToCopy body;
  std::thread t;
  const Error err = startThread(&t, body);
  EXPECT_EQ("out of memory", err.message());
  EXPECT_FALSE(t.joinable());
}

}  // namespace
