#include "base/error.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorTest, SuccessAndFailureAreToldByKindNotByText) {
  EXPECT_TRUE(Error().ok());
  EXPECT_EQ("", Error().message());
  // A failure stays a failure even when the system gave it no text.
  EXPECT_FALSE(Error::failure("").ok());
  EXPECT_FALSE(Error::failure("open a.tif: No such file or directory").ok());
}

TEST(ErrorTest, WrappingPutsTheContextInFrontOfTheCause) {
  struct Case {
    const char* context;
    const char* cause;
    const char* want;
  };
  const Case cases[] = {
      {"не удалось создать финальный файл a.tif", "open a.tif: No such file or directory",
       "не удалось создать финальный файл a.tif: open a.tif: No such file or directory"},
      // The cause's text is taken whole, line breaks included.
      {"outer", "exit status 1\nmagick: boom\n", "outer: exit status 1\nmagick: boom\n"},
      {"", "", ": "},
  };
  for (const Case& c : cases) {
    const Error err = Error::wrap(c.context, Error::failure(c.cause));
    EXPECT_FALSE(err.ok()) << c.want;
    EXPECT_EQ(c.want, err.message());
  }
  // Wrapping twice nests the contexts outermost first.
  EXPECT_EQ("a: b: c", Error::wrap("a", Error::wrap("b", Error::failure("c"))).message());
}

TEST(ErrorTest, WrappingASuccessIsASuccess) {
  const Error err = Error::wrap("context", Error());
  EXPECT_TRUE(err.ok());
  EXPECT_EQ("", err.message());
}

TEST(ErrorTest, OutOfMemoryIsToldByKindAndReadsTheSameEverywhere) {
  const Error err = Error::outOfMemory();
  EXPECT_FALSE(err.ok());
  EXPECT_TRUE(err.isOutOfMemory());
  // The text users see in the read failure line.
  EXPECT_EQ("out of memory", err.message());
  // A failure that only reads the same, or wraps it, is not the kind.
  EXPECT_FALSE(Error::failure("out of memory").isOutOfMemory());
  EXPECT_FALSE(Error::wrap("band", err).isOutOfMemory());
  EXPECT_FALSE(Error().isOutOfMemory());
}

}  // namespace
