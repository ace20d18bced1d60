/*
 * Checks both halves of opening a web page on Windows: that a program from the system folder
 * really starts, and that the browser launcher asks for the right one. The first half runs the
 * real cmd, the second records the start in a fake.
 */
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/sys/fake_processes.h"
#include "support/temp_dir.h"
#include "sys/win32/browser.h"
#include "sys/win32/process.h"

namespace kl {
namespace {

// /api/open starts rundll32 from the system folder; cmd from the same folder shows
// that the program is found there and started hidden without being waited for.
TEST(SystemProgram, StartsFromTheSystemFolder) {
  test::TempDir dir;
  std::filesystem::path marker = dir.path() / "started.txt";
  win32::Processes processes;
  auto cmd = win32::systemProgram("cmd");
  ASSERT_TRUE(cmd);
  ASSERT_TRUE(processes.startDetached(*cmd, {"/c", "echo started>" + pathToUtf8(marker)}, true));
  // The start is not waited for, so the marker file is polled, 200 times 50 ms or about 10 s at
  // most.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
  // Looking up a name succeeds even when no such program exists; the failure shows only at the
  // start.
  auto missing = win32::systemProgram("no-such-program");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(processes.startDetached(*missing, {}, true));
}

TEST(Browser, HandsTheAddressToTheShellsURLHandler) {
  test::FakeProcesses processes;
  win32::Browser browser(processes);
  const std::string url = "https://APP.kerfloom.test/jobs/a%20b?import=x#top";
  ASSERT_TRUE(browser.open(url));
  ASSERT_EQ(processes.started.size(), 1u);
  EXPECT_EQ(processes.started[0].program, win32::systemProgram("rundll32").value());
  EXPECT_TRUE(processes.started[0].program.ends_with("\\rundll32.exe"));
  EXPECT_EQ(processes.started[0].args, (std::vector<std::string>{"url.dll,FileProtocolHandler", url}));
  EXPECT_TRUE(processes.started[0].hidden);

  // A refused start must reach the caller of open.
  processes.onStart = [](const auto&) -> Result<> { return fail("access denied"); };
  EXPECT_FALSE(browser.open(url));
}

}  // namespace
}  // namespace kl
