#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "base/error.h"

// Checks of a Result that say what it held when they fail: ASSERT_OK(r) names the
// error's message, EXPECT_ERROR(r, message) the value or the other message. The
// result is evaluated once; more can be streamed after each, as after ASSERT_TRUE.
#define ASSERT_OK(r) ASSERT_TRUE(::kl::test::succeeded(r))
#define EXPECT_OK(r) EXPECT_TRUE(::kl::test::succeeded(r))
#define ASSERT_ERROR(r, message) ASSERT_TRUE(::kl::test::failedWith(r, message))
#define EXPECT_ERROR(r, message) EXPECT_TRUE(::kl::test::failedWith(r, message))

namespace kl::test {

template <class T>
testing::AssertionResult succeeded(const Result<T>& r) {
  if (r) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "failed: " << r.error().message();
}

template <class T>
testing::AssertionResult failedWith(const Result<T>& r, std::string_view message) {
  if (!r) {
    if (r.error().message() == message) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "failed with \"" << r.error().message() << "\", not \"" << message << "\"";
  }
  return testing::AssertionFailure() << "succeeded, not failed with \"" << message << "\"";
}

}  // namespace kl::test
