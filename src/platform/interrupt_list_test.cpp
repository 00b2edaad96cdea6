/*
 * Checks the slot table through its public calls: adding, removing and walking the names. The walk
 * goes in slot order and adding takes the lowest free slot, so the expected lists depend on order
 * as well as content.
 */
#include "platform/interrupt_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

std::vector<std::string> namesIn(InterruptList& list) {
  std::vector<std::string> out;
  list.forEach([&](const char* name) { out.emplace_back(name); });
  return out;
}

TEST(InterruptListTest, KeepsNamesUntilRemovedAndReusesSlots) {
  InterruptList list;
  const int a = list.add("a.partial-1");
  const int b = list.add("b.partial-2");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ((std::vector<std::string>{"a.partial-1", "b.partial-2"}), namesIn(list));
  list.remove(a);
  list.remove(-1);  // a name that was never kept
  EXPECT_EQ(std::vector<std::string>{"b.partial-2"}, namesIn(list));
  // A freed slot takes the next name, so a long run never fills the list.
  EXPECT_EQ(a, list.add("c.partial-3"));
  // The new name took over the first slot, so it comes before the older one.
  EXPECT_EQ((std::vector<std::string>{"c.partial-3", "b.partial-2"}), namesIn(list));
}

TEST(InterruptListTest, RefusesNamesItCannotHold) {
  InterruptList list;
  EXPECT_EQ(-1, list.add(std::string(InterruptList::kMostBytes + 1, 'x').c_str()));
  EXPECT_GE(list.add(std::string(InterruptList::kMostBytes, 'x').c_str()), 0);
  // Starts at 1 because the longest allowed name already fills one slot; 31 more make 32.
  for (std::size_t i = 1; i < InterruptList::kSlots; ++i) EXPECT_GE(list.add("n"), 0);
  EXPECT_EQ(-1, list.add("one too many"));
  EXPECT_EQ(InterruptList::kSlots, namesIn(list).size());
}

}  // namespace
}  // namespace platform
