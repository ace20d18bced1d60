#include "config/settings_lock.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/result.h"
#include "support/sys/fake_clock.h"
#include "support/temp_dir.h"

namespace kl::config {
namespace {

using namespace std::chrono_literals;

// The folder's lock held on a thread of its own, as another process holds it: a
// Windows mutex belongs to its thread, which may take it again.
class OtherHolder {
 public:
  explicit OtherHolder(const std::filesystem::path& folder)
      : thread_([this, folder] {
          auto held = SettingsLock::Take(folder);
          taken_.set_value(static_cast<bool>(held));
          letGo_.get_future().wait();
        }) {}
  ~OtherHolder() { letGo(); }

  bool taken() { return taken_.get_future().get(); }
  void letGo() {
    if (!thread_.joinable()) return;
    letGo_.set_value();
    thread_.join();
  }

 private:
  std::promise<bool> taken_;
  std::promise<void> letGo_;
  std::thread thread_;
};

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
