/*
 * Checks how contexts end: by cancelling, by a deadline or through their parent, and what err and
 * waitFor then report.
 */
#include "base/context.h"

#include <thread>

#include <gtest/gtest.h>

namespace kl {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenButNotParents) {
  Context root = Context::background();
  Context mid = root.withCancel();
  Context leaf = mid.withTimeout(1h);

  // Ends mid and the leaf below it, though the leaf's own hour is not over, and leaves the root
  // running.
  mid.cancel();
  EXPECT_FALSE(root.done());
  EXPECT_TRUE(mid.done());
  EXPECT_TRUE(leaf.done());
  ASSERT_TRUE(leaf.err().has_value());
  EXPECT_EQ(leaf.err()->message(), "context canceled");
  EXPECT_EQ(*leaf.err()->find<ContextEnd>(), ContextEnd::canceled);

  Context late = mid.withCancel();  // made after the parent ended
  EXPECT_TRUE(late.done());
}

TEST(Context, ChildKeepsTheEarlierDeadline) {
  Context parent = Context::background().withTimeout(50ms);
  Context longer = parent.withTimeout(1h);
  Context shorter = parent.withTimeout(1ms);
  // A child can shorten its parent's time but not extend it: the hour is cut to the parent's 50
  // ms.
  EXPECT_EQ(longer.deadline(), parent.deadline());
  EXPECT_LT(*shorter.deadline(), *parent.deadline());
  EXPECT_FALSE(Context::background().deadline().has_value());

  // True means the context ended, here after about 1 ms and not an hour. False, as in the last
  // test, means the wait ran out first.
  EXPECT_TRUE(shorter.waitFor(1h));
  EXPECT_EQ(shorter.end(), ContextEnd::deadlineExceeded);
  EXPECT_EQ(shorter.err()->message(), "context deadline exceeded");
}

TEST(Context, WaitEndsWhenAnotherThreadCancels) {
  Context ctx = Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(10ms);
    ctx.cancel();
  });
  EXPECT_TRUE(ctx.waitFor(1h));
  canceller.join();
  EXPECT_FALSE(Context::background().waitFor(1ms));
}

}  // namespace
}  // namespace kl
