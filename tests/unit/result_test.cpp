/*
 * Tests base::Result, which holds either a value or a failure. Only wrapping in Failed selects the
 * failure half, even when both halves share a type. A void value half leaves only the failure to
 * carry data, and reading the half not held ends the process.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace base {
namespace {

// A value and a failure of the same type stay apart: only Failed makes a
// failure.
TEST(Result, HoldsExactlyOneHalfEvenWhenBothHaveOneType) {
  // A bare string converts to the value half.
  const Result<std::string, std::string> value = std::string("value");
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(static_cast<bool>(value));
  EXPECT_EQ(*value, "value");
  EXPECT_EQ(value->size(), 5u);

  const Result<std::string, std::string> failure = Failed{std::string("failure")};
  ASSERT_FALSE(failure.has_value());
  EXPECT_FALSE(static_cast<bool>(failure));
  EXPECT_EQ(failure.error(), "failure");

  // Results compare by which half they hold and its content.
  EXPECT_NE(value, failure);
  EXPECT_EQ(failure, (Result<std::string, std::string>(Failed{std::string("failure")})));
}

TEST(Result, ZeroIsAValueNotAFailure) {
  // 0 would also convert to a std::string (as a null pointer): it must not.
  const Result<long, std::string> zero = 0;
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, 0);
}

TEST(Result, MoveOnlyValuesMoveOut) {
  // Result accepts a move-only value, so nothing in it may require copying.
  Result<std::unique_ptr<int>, int> held = std::make_unique<int>(7);
  ASSERT_TRUE(held);
  // Calling value() on an rvalue moves the pointer out instead of copying it.
  const std::unique_ptr<int> taken = std::move(held).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
}

TEST(Result, VoidHasOnlyAFailureHalf) {
  // Default construction of Result<void, E> gives the success half.
  const Result<void, int> done;
  EXPECT_TRUE(done.has_value());
  const Result<void, int> failed = Failed{5};
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), 5);
  EXPECT_NE(done, failed);
}

TEST(ResultDeathTest, ReadingTheMissingHalfEndsTheProcess) {
  const Result<int, int> value = 1;
  const Result<int, int> failure = Failed{2};
  const Result<void, int> done;
  // The empty pattern accepts any dying output; each statement runs in a child process.
  EXPECT_DEATH((void)value.error(), "");
  EXPECT_DEATH((void)*failure, "");
  EXPECT_DEATH((void)done.error(), "");
}

}  // namespace
}  // namespace base
