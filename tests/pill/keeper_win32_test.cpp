// The keeper with Windows' own processes, mutexes and signals.
#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"
#include "pill/keeper.h"
#include "support/app_data.h"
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

TEST(KeeperWin32, CloseEndsAKeeperWaitingToStartAFailedButtonAgain) {
  test::ScopedAppData appData;
  auto cmd = win32::systemProgram("cmd");
  ASSERT_TRUE(cmd) << cmd.error().message();
  // A button that fails at once, every time.
  auto ended = std::make_shared<std::promise<bool>>();
  std::future<bool> keeper = ended->get_future();
  std::thread thread([ended, program = *cmd] {
    bool ok = false;
    {
      win32::Instances instances;  // holds the keeper's mutex until here
      win32::Processes processes;
      sys::SystemClock clock;
      ok = static_cast<bool>(Keep({instances, processes, clock}, program, {"/c", "exit 3"}));
    }
    ended->set_value(ok);
  });
  // A keeper that Close cannot end would hold the test: it ends with the test program.
  struct Detach {
    std::thread& t;
    ~Detach() {
      if (t.joinable()) t.detach();
    }
  } detach{thread};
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
  ASSERT_EQ(keeper.wait_for(0s), std::future_status::ready) << "the keeper outlived Close";
  thread.join();
  EXPECT_TRUE(keeper.get());
  EXPECT_EQ(countOf(log(), stopped), 2u) << "no button was started after Close";
}

TEST(KeeperWin32, CloseEndsAButtonThatHasNoWindowYet) {
  test::ScopedAppData appData;
  // A button that is slow to make its window: here, one that never does. Started itself,
  // not through a shell, so that nothing of it outlives its end.
  auto ping = win32::systemProgram("ping");
  ASSERT_TRUE(ping) << ping.error().message();
  auto ended = std::make_shared<std::promise<bool>>();
  std::future<bool> keeper = ended->get_future();
  std::thread thread([ended, program = *ping] {
    bool ok = false;
    {
      win32::Instances instances;
      win32::Processes processes;
      sys::SystemClock clock;
      ok = static_cast<bool>(Keep({instances, processes, clock}, program, {"-n", "60", "127.0.0.1"}));
    }
    ended->set_value(ok);
  });
  struct Detach {
    std::thread& t;
    ~Detach() {
      if (t.joinable()) t.detach();
    }
  } detach{thread};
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
  ASSERT_EQ(keeper.wait_for(1s), std::future_status::ready) << "the keeper outlived Close";
  thread.join();
  EXPECT_TRUE(keeper.get());
}

}  // namespace
}  // namespace kl::pill
