#include "pill/keeper.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/app_data.h"
#include "support/sys/fake_clock.h"
#include "support/sys/fake_instances.h"
#include "support/sys/fake_processes.h"

namespace kl::pill {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct Keeper {
  test::ScopedAppData appData;
  test::FakeInstances instances;
  test::FakeProcesses processes;
  test::FakeClock clock;
  // How long each button process runs before it ends.
  std::deque<seconds> runs;

  Keeper() {
    processes.onWait = [this] {
      // With no length queued, the process ends without time passing, which counts as a quick
      // failure if its exit status is not 0.
      if (runs.empty()) return;
      clock.time += runs.front();
      runs.pop_front();
    };
  }

  Result<> keep() { return Keep({instances, processes, clock}, "C:\\KLPush.exe", {"--pill"}); }

  // The waits before each new start; the looks for a stop request while a button runs
  // (half a second each) aside.
  std::vector<seconds> waits() const {
    std::vector<seconds> out;
    for (auto d : instances.waits) {
      if (d != milliseconds(500)) out.push_back(std::chrono::duration_cast<seconds>(d));
    }
    return out;
  }

  std::string log() const { return readFile(appData.settings() / "push.log").value_or(""); }
};

TEST(Keep, WaitsLongerAfterEachQuickFailureAndEndsWithANormalEnd) {
  Keeper k;
  for (int i = 0; i < 8; ++i) k.processes.exits.push_back(3);
  k.processes.exits.push_back(0);

  ASSERT_TRUE(k.keep());
  // The delay doubles from 1 second and stays at 64. Eight failures give eight waits; the ninth
  // run ends with 0 and is followed by none.
  EXPECT_EQ(k.waits(), (std::vector<seconds>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(32),
                                             seconds(64), seconds(64)}));
  ASSERT_EQ(k.processes.waited.size(), 9u);
  EXPECT_EQ(k.processes.waited[0].program, "C:\\KLPush.exe");
  EXPECT_EQ(k.processes.waited[0].args, std::vector<std::string>{"--pill"});
  EXPECT_NE(k.log().find(" the button for Mozaik stopped (exit status 3), starting it again\r\n"), std::string::npos);
  // The mutex belongs to the instances object, so it is still held after Keep returns.
  EXPECT_TRUE(k.instances.exists(kKeeperMutex));
}

TEST(Keep, ALongRunStartsTheDelaysAfresh) {
  Keeper k;
  // Four quick failures, one after two minutes, one more quick one, then a normal end.
  k.runs = {seconds(0), seconds(0), seconds(0), seconds(0), seconds(120), seconds(0)};
  for (int i = 0; i < 6; ++i) k.processes.exits.push_back(1);
  k.processes.exits.push_back(0);

  ASSERT_TRUE(k.keep());
  EXPECT_EQ(k.waits(), (std::vector<seconds>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(1), seconds(2)}));
}

TEST(Keep, AButtonThatCannotStartIsTriedAgain) {
  Keeper k;
  k.processes.exits.push_back(fail("the file was not found"));
  k.processes.exits.push_back(0);

  ASSERT_TRUE(k.keep());
  // A failed start is delayed like a quick failure, beginning at 1 second.
  EXPECT_EQ(k.waits(), std::vector<seconds>{seconds(1)});
  EXPECT_NE(k.log().find(" the button for Mozaik did not start: the file was not found\r\n"), std::string::npos);
}

TEST(Keep, AStopRequestEndsTheWaitForTheNextStart) {
  Keeper k;
  // Left for an earlier keeper: this one clears it.
  k.instances.listening.insert(kKeeperStop);
  k.instances.raised.insert(kKeeperStop);
  for (int i = 0; i < 5; ++i) k.processes.exits.push_back(3);
  k.instances.onWait = [&k] {
    if (k.waits().size() == 3) {
      EXPECT_TRUE(k.instances.raise(kKeeperStop));
    }
  };

  ASSERT_TRUE(k.keep());
  EXPECT_EQ(k.waits(), (std::vector<seconds>{seconds(1), seconds(2), seconds(4)}));
  EXPECT_EQ(k.processes.waited.size(), 3u);
  EXPECT_TRUE(k.clock.sleeps.empty());
}

TEST(Keep, AStopRequestWhileTheButtonStartsClosesIt) {
  // Close raised the request while the button was still starting, before it had a
  // window for Close to find; the window comes a little later.
  Keeper k;
  k.processes.exits.push_back(0);
  int looks = 0;
  k.instances.onWait = [&] {
    if (++looks == 2) {
      EXPECT_TRUE(k.instances.raise(kKeeperStop));
    }
  };
  k.processes.childEnded = [&] {
    if (k.processes.childWaits == 4) k.instances.windows.insert(kButtonClass);
    return k.instances.closes.count(kButtonClass) > 0 || k.processes.childWaits > 100;
  };

  ASSERT_TRUE(k.keep());
  EXPECT_EQ(k.instances.closes.count(kButtonClass), 1u);
  EXPECT_EQ(k.processes.waited.size(), 1u);
  EXPECT_EQ(k.processes.killed, 0);

  // One that never ends is ended after about 2 seconds of close requests.
  Keeper stuck;
  stuck.processes.exits.push_back(0);
  stuck.instances.windows.insert(kButtonClass);
  stuck.instances.windowsObeyClose = false;
  stuck.instances.onWait = [&] { stuck.instances.raise(kKeeperStop); };
  stuck.processes.childEnded = [] { return false; };
  ASSERT_TRUE(stuck.keep());
  EXPECT_EQ(stuck.instances.closes.count(kButtonClass), 20u);
  EXPECT_EQ(stuck.processes.killed, 1);
  EXPECT_EQ(stuck.processes.waited.size(), 1u);
}

TEST(Keep, ASecondKeeperEndsAtOnce) {
  Keeper k;
  // Another keeper's mutex makes Keep return success without starting a process.
  k.instances.mutexes.insert(kKeeperMutex);
  ASSERT_TRUE(k.keep());
  EXPECT_TRUE(k.processes.waited.empty());
}

TEST(Close, AsksTheButtonToCloseAndWaitsForTheKeeper) {
  struct Case {
    const char* name;
    bool button;
    bool keeper;
    bool keeperEnds;     // when the button's close request has gone through
    bool keeperWaiting;  // to start a failed button again, ending when asked to stop
    bool listensLate;    // a keeper still starting: it listens once Close has waited a step
    size_t sleeps;
    int lookups;
  };
  const Case cases[] = {
      {"nothing runs", false, false, false, false, false, 0, 1},
      {"button and keeper end", true, true, true, false, false, 1, 2},
      {"keeper stays", true, true, false, false, false, 31, 2},
      {"keeper waits without a button", false, true, false, true, false, 0, 1},
      {"keeper still starting", false, true, false, false, true, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeInstances instances;
    test::FakeClock clock;
    if (c.button) instances.windows.insert(kButtonClass);
    if (c.keeper) instances.mutexes.insert(kKeeperMutex);
    if (c.keeperWaiting) instances.listening.insert(kKeeperStop);
    instances.onRaise = [&] { instances.mutexes.erase(kKeeperMutex); };
    clock.onSleep = [&] {
      if (c.keeperEnds && !instances.windows.contains(kButtonClass)) instances.mutexes.erase(kKeeperMutex);
      if (c.listensLate) instances.listen(kKeeperStop);
    };
    EXPECT_EQ(Running(instances), c.button);
    instances.windowLookups = 0;

    Close(instances, clock);
    EXPECT_EQ(instances.windowLookups, c.lookups);
    EXPECT_EQ(clock.sleeps.size(), c.sleeps);
    EXPECT_LE(clock.time - sys::Clock::Time{}, milliseconds(3100));
    EXPECT_EQ(instances.closes.count(kButtonClass), c.button ? 1u : 0u);
    EXPECT_FALSE(Running(instances));
    EXPECT_EQ(keeperRunning(instances), c.keeper && !c.keeperEnds && !c.keeperWaiting && !c.listensLate);
  }
}

}  // namespace
}  // namespace kl::pill
