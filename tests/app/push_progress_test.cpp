#include "app/push_progress.h"

#include <gtest/gtest.h>

#include <tuple>

#include "support/sys/fake_clock.h"

namespace kl::app {
namespace {

using namespace std::chrono_literals;

TEST(PushProgress, TheBarOnlyGoesForwardAndStopsShortOfTheAnswer) {
  test::FakeClock clock;
  PushProgress p(clock);
  EXPECT_FALSE(p.now().running);
  p.start();
  std::vector<int> percents = {p.now().percent};
  auto note = [&] {
    EXPECT_GE(p.now().percent, percents.back()) << p.now().stage;
    percents.push_back(p.now().percent);
  };
  EXPECT_EQ(p.now().stage, "");
  p.stage(PushStage::pictures, 0, 4);
  note();
  p.stage(PushStage::pictures, 3, 4);
  note();
  // Packing goes on from where the pictures left the bar.
  const int afterPictures = p.now().percent;
  EXPECT_GT(afterPictures, 0);
  p.stage(PushStage::packing);
  note();
  EXPECT_EQ(p.now().percent, afterPictures);
  p.packing(1, 3, 100, 300);
  note();
  EXPECT_EQ(std::tuple(p.now().files_done, p.now().files, p.now().done, p.now().total), std::tuple(1, 3, 100, 300));
  p.packing(3, 3, 300, 300);
  note();
  EXPECT_GT(p.now().percent, afterPictures);
  for (uint64_t sent : {0u, 500u, 1000u}) {
    p.sending(sent, 1000);
    note();
    EXPECT_EQ(p.now().files, 0) << "files count only while packing";
  }
  EXPECT_EQ(p.now().stage, "waiting");
  // The connection broke and the body goes again from its start: the bar holds.
  p.retrying(2, 3);
  note();
  EXPECT_EQ(p.now().stage, "sending");
  EXPECT_EQ(p.now().done, 0);
  EXPECT_EQ(p.now().attempt, 2);
  p.sending(100, 1000);
  note();
  p.sending(1000, 1000);
  note();
  EXPECT_EQ(percents.front(), 0);
  EXPECT_LT(percents.back(), 100);
  p.finish();
  EXPECT_FALSE(p.now().running);
  EXPECT_EQ(p.now().stage, "");
}

TEST(PushProgress, TimeLeftOnceTheSendingHasARate) {
  test::FakeClock clock;
  PushProgress p(clock);
  p.start();
  const uint64_t total = 56'000'000;
  p.sending(0, total);
  clock.sleep(1s);
  p.sending(125'000, total);
  EXPECT_FALSE(p.now().seconds_left) << "not from one second";
  for (int second = 2; second <= 30; ++second) {
    clock.sleep(1s);
    p.sending(125'000 * second, total);
  }
  // 125 kB a second, as a line of 1 Mbit/s: 52.25 MB still to go.
  ASSERT_TRUE(p.now().seconds_left);
  EXPECT_EQ(*p.now().seconds_left, 418);
  // The line slows to a tenth: the time left follows within the window, not the
  // whole push's average.
  for (int second = 1; second <= 12; ++second) {
    clock.sleep(1s);
    p.sending(3'750'000 + 12'500 * second, total);
  }
  EXPECT_NEAR(*p.now().seconds_left, (total - 3'900'000) / 12'500, 2);
  p.retrying(2, 3);
  EXPECT_FALSE(p.now().seconds_left);
}

}  // namespace
}  // namespace kl::app
