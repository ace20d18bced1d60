/*
 * Checks that an error keeps its chain of causes and its typed payloads, and that a result holds
 * either a value or such an error. The first tests build errors by hand and look through the chain
 * from the outermost one. The later ones return them through fail and then turn to the result
 * checks used by other tests, comparing their failure texts word for word.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "support/result.h"

namespace kl {
namespace {

struct ServiceStatus {
  int status;
};

TEST(Error, PayloadIsFoundThroughTwoWrappings) {
  Error inner = Error("the service refused").withPayload(ServiceStatus{404});
  // Each wrap puts its text and a colon in front of the message and keeps the old error as its
  // cause, so the payload now sits two causes down.
  Error outer = wrap(wrap(inner, "look up the job {}", "J-1"), "push");

  EXPECT_EQ(outer.message(), "push: look up the job J-1: the service refused");
  const ServiceStatus* found = outer.find<ServiceStatus>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->status, 404);
  ASSERT_NE(outer.cause(), nullptr);
  ASSERT_NE(outer.cause()->cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->message(), "the service refused");
  // Lookup goes by the payload's own type: a ServiceStatus contains an int but is not found as
  // one.
  EXPECT_EQ(outer.find<int>(), nullptr);
}

TEST(Error, NearestPayloadWins) {
  // Both levels carry the same type. The search starts at the outer error, so 401 hides the inner
  // 500.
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
  EXPECT_ERROR(half(3), "3 is odd");
  EXPECT_EQ(fmt::format("stopped: {}", half(5).error()), "stopped: 5 is odd");
}

TEST(Error, ResultChecksSayWhatTheResultHeld) {
  Result<int> four = 4;
  Result<int> odd = fail("3 is odd");
  EXPECT_TRUE(test::succeeded(four));
  EXPECT_STREQ(test::succeeded(odd).message(), "failed: 3 is odd");
  EXPECT_TRUE(test::failedWith(odd, "3 is odd"));
  EXPECT_STREQ(test::failedWith(odd, "5 is odd").message(), R"(failed with "3 is odd", not "5 is odd")");
  EXPECT_STREQ(test::failedWith(four, "3 is odd").message(), R"(succeeded, not failed with "3 is odd")");
}

TEST(Error, ResultChecksTakeAPartOfTheMessage) {
  Result<int> four = 4;
  Result<int> odd = fail("3 is odd");
  struct Case {
    test::MessagePart part;
    const char* failure;  // empty when the part is there
  };
  // "is odd" stands in the message but not at its start, so startsWith must refuse it; endsWith
  // refuses "3 is" in the same way.
  const Case cases[] = {
      {test::startsWith("3 is"), ""},
      {test::startsWith("is odd"), R"(failed with "3 is odd", not one starting with "is odd")"},
      {test::endsWith("is odd"), ""},
      {test::endsWith("3 is"), R"(failed with "3 is odd", not one ending with "3 is")"},
      {test::contains(" is "), ""},
      {test::contains("even"), R"(failed with "3 is odd", not one containing "even")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part.text);
    testing::AssertionResult got = test::failedWith(odd, c.part);
    // An empty failure text starts with the terminating zero, so the check has to pass exactly for
    // those cases.
    EXPECT_EQ(bool(got), *c.failure == '\0');
    if (!got) {
      EXPECT_STREQ(got.message(), c.failure);
    }
  }
  EXPECT_STREQ(test::failedWith(four, test::startsWith("3")).message(),
               R"(succeeded, not failed with a message starting with "3")");
}

}  // namespace
}  // namespace kl
