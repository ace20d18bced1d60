#include "config/settings_lock.h"

#include <gtest/gtest.h>

#include "other_holder.h"
#include "support/result.h"
#include "support/sys/fake_clock.h"
#include "support/temp_dir.h"

namespace kl::config {
namespace {

using namespace std::chrono_literals;

TEST(SettingsLock, IsRefusedWhileHeldUntilItsWaitIsUpAndTakenOnceLetGo) {
  test::TempDir folder;
  OtherHolder other(folder.path());
  ASSERT_TRUE(other.taken());

  test::FakeClock clock;
  auto refused = SettingsLock::Take(folder.path(), 50ms, clock);
  ASSERT_ERROR(refused, "another Push to Kerfloom kept the settings busy. Try again");
#ifndef _WIN32
  // Looked at again on the clock it was given until the wait was up, and no longer.
  EXPECT_EQ(clock.time.time_since_epoch(), 50ms);
#endif

  other.letGo();
  EXPECT_TRUE(SettingsLock::Take(folder.path(), 50ms, clock));
}

}  // namespace
}  // namespace kl::config
