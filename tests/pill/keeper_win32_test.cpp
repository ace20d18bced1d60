// The keeper with Windows' own processes, mutexes and signals.
#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "pill/keeper.h"
#include "support/app_data.h"
#include "support/result.h"
#include "sys/win32/instances.h"
#include "sys/win32/process.h"

namespace kl::pill {
namespace {

using namespace std::chrono_literals;

size_t countOf(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// A keeper of `program` on a thread of its own, with the system's ports. One that Close
// cannot end would hold the test: it is left to end with the test program.
class KeeperThread {
 public:
  KeeperThread(std::string program, std::vector<std::string> args) {
    auto ended = std::make_shared<std::promise<bool>>();
    result_ = ended->get_future();
    thread_ = std::thread([ended, program = std::move(program), args = std::move(args)] {
      bool ok = false;
      {
        win32::Instances instances;  // holds the keeper's mutex until here
        win32::Processes processes;
        sys::SystemClock clock;
        ok = static_cast<bool>(Keep({instances, processes, clock}, program, args));
      }
      ended->set_value(ok);
    });
  }
  ~KeeperThread() {
    if (thread_.joinable()) thread_.detach();
  }

  // Whether the keeper ended within `wait`.
  bool endedWithin(std::chrono::milliseconds wait) { return result_.wait_for(wait) == std::future_status::ready; }
  // Its result once it ended.
  bool result() {
    thread_.join();
    return result_.get();
  }

 private:
  std::future<bool> result_;
  std::thread thread_;
};

TEST(KeeperWin32, CloseEndsAKeeperWaitingToStartAFailedButtonAgain) {
  test::ScopedAppData appData;
  auto cmd = win32::systemProgram("cmd");
  ASSERT_OK(cmd);
  // A button that fails at once, every time.
  KeeperThread keeper(*cmd, {"/c", "exit 3"});
  const std::string stopped = " the button for Mozaik stopped (exit status 3), starting it again\r\n";
  auto log = [&] { return readFile(appData.settings() / "push.log").value_or(""); };
  // Twice: the keeper now waits 2 seconds, or longer, without a button window.
  for (auto until = std::chrono::steady_clock::now() + 20s;
       countOf(log(), stopped) < 2 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(countOf(log(), stopped), 2u) << log();
  win32::Instances here;
  ASSERT_TRUE(keeperRunning(here));
  ASSERT_FALSE(Running(here));

  sys::SystemClock clock;
  Close(here, clock);
  EXPECT_FALSE(keeperRunning(here));
  ASSERT_TRUE(keeper.endedWithin(0ms)) << "the keeper outlived Close";
  EXPECT_TRUE(keeper.result());
  EXPECT_EQ(countOf(log(), stopped), 2u) << "no button was started after Close";
}

TEST(KeeperWin32, CloseEndsAButtonThatHasNoWindowYet) {
  test::ScopedAppData appData;
  // A button that is slow to make its window: here, one that never does. Started itself,
  // not through a shell, so that nothing of it outlives its end.
  auto ping = win32::systemProgram("ping");
  ASSERT_OK(ping);
  KeeperThread keeper(*ping, {"-n", "60", "127.0.0.1"});
  win32::Instances here;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       !keeperRunning(here) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(keeperRunning(here));
  std::this_thread::sleep_for(1s);

  sys::SystemClock clock;
  Close(here, clock);
  EXPECT_FALSE(keeperRunning(here));
  ASSERT_TRUE(keeper.endedWithin(1s)) << "the keeper outlived Close";
  EXPECT_TRUE(keeper.result());
}

}  // namespace
}  // namespace kl::pill
