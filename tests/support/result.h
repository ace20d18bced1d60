#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/error.h"

// Checks of a Result that say what it held when they fail: ASSERT_OK(r) names the
// error's message, EXPECT_ERROR(r, message) the value or the other message. The
// message may also be a part of it, startsWith(...), endsWith(...) or contains(...),
// for messages that end in the system's own words. The result is evaluated once;
// more can be streamed after each, as after ASSERT_TRUE.
#define ASSERT_OK(r) ASSERT_TRUE(::kl::test::succeeded(r))
#define EXPECT_OK(r) EXPECT_TRUE(::kl::test::succeeded(r))
#define ASSERT_ERROR(r, message) ASSERT_TRUE(::kl::test::failedWith(r, message))
#define EXPECT_ERROR(r, message) EXPECT_TRUE(::kl::test::failedWith(r, message))

namespace kl::test {

struct MessagePart {
  enum class At { start, end, anywhere };
  At at;
  std::string text;

  bool in(std::string_view message) const {
    switch (at) {
      case At::start:
        return message.starts_with(text);
      case At::end:
        return message.ends_with(text);
      case At::anywhere:
        return message.find(text) != std::string_view::npos;
    }
    return false;
  }
  std::string_view says() const {
    switch (at) {
      case At::start:
        return "starting with";
      case At::end:
        return "ending with";
      case At::anywhere:
        return "containing";
    }
    return "";
  }
};

inline MessagePart startsWith(std::string text) { return {MessagePart::At::start, std::move(text)}; }
inline MessagePart endsWith(std::string text) { return {MessagePart::At::end, std::move(text)}; }
inline MessagePart contains(std::string text) { return {MessagePart::At::anywhere, std::move(text)}; }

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

template <class T>
testing::AssertionResult failedWith(const Result<T>& r, const MessagePart& part) {
  if (!r) {
    if (part.in(r.error().message())) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "failed with \"" << r.error().message() << "\", not one " << part.says()
                                       << " \"" << part.text << "\"";
  }
  return testing::AssertionFailure() << "succeeded, not failed with a message " << part.says() << " \"" << part.text
                                     << "\"";
}

}  // namespace kl::test
