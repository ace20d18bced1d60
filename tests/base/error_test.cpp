/*
 * Checks errors that wrap a cause and carry a typed payload, and results that hold either a value
 * or an error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace kl {
namespace {

struct ServiceStatus {
  int status;
};

TEST(Error, PayloadIsFoundThroughTwoWrappings) {
  Error inner = Error("the service refused").withPayload(ServiceStatus{404});
  // Each wrap puts its text in front and keeps the wrapped error as its cause, so the payload set
  // on the innermost one can still be found by its type.
  Error outer = wrap(wrap(inner, "look up the job {}", "J-1"), "push");

  EXPECT_EQ(outer.message(), "push: look up the job J-1: the service refused");
  const ServiceStatus* found = outer.find<ServiceStatus>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->status, 404);
  ASSERT_NE(outer.cause(), nullptr);
  ASSERT_NE(outer.cause()->cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->message(), "the service refused");
  EXPECT_EQ(outer.find<int>(), nullptr);
}

TEST(Error, NearestPayloadWins) {
  // The search goes from the outermost error inwards, so 401 is met before 500.
  Error e = Error("outer", Error("inner").withPayload(ServiceStatus{500})).withPayload(ServiceStatus{401});
  EXPECT_EQ(e.find<ServiceStatus>()->status, 401);
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int n) -> Result<int> {
    if (n % 2 != 0) return fail("{} is odd", n);
    return n / 2;
  };
  EXPECT_EQ(half(8).value(), 4);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().message(), "3 is odd");
  // An error can be formatted directly, without calling message().
  EXPECT_EQ(fmt::format("stopped: {}", half(5).error()), "stopped: 5 is odd");
}

}  // namespace
}  // namespace kl
