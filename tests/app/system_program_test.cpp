#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/temp_dir.h"
#include "sys/win32/process.h"

namespace kl {
namespace {

// /api/open starts rundll32 from the system folder; cmd from the same folder shows
// that the program is found there and started hidden without being waited for.
TEST(SystemProgram, StartsFromTheSystemFolder) {
  test::TempDir dir;
  std::filesystem::path marker = dir.path() / "started.txt";
  win32::Processes processes;
  ASSERT_TRUE(processes.startSystemProgram("cmd", {"/c", "echo started>" + pathToUtf8(marker)}));
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(processes.startSystemProgram("no-such-program", {}));
}

}  // namespace
}  // namespace kl
