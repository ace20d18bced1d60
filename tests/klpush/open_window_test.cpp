/*
 * Checks that opening the window means starting this same program again, visibly, with or without
 * a Mozaik job folder. Fake processes record each start or refuse it, and a refusal must end up in
 * push.log instead of reaching the caller.
 */
#include "klpush/open_window.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/app_data.h"
#include "support/sys/fake_processes.h"

namespace kl::klpush {
namespace {

TEST(OpenWindow, StartsThisProgramWithTheJobFolder) {
  test::FakeProcesses processes;
  mozaik::Job job;
  // Quotes, a space and a trailing backslash must arrive as one raw argument; quoting is not done
  // at this level.
  job.Folder = "C:\\Jobs\\Say \"hi\" \\";
  openOnMozaikJob(processes, job);
  openWindow(processes);

  ASSERT_EQ(processes.started.size(), 2u);
  for (const auto& s : processes.started) {
    EXPECT_EQ(s.program, "C:\\Users\\Ana\\AppData\\Local\\Programs\\Kerfloom Push\\KLPush.exe");
    EXPECT_FALSE(s.hidden);
  }
  EXPECT_EQ(processes.started[0].args, (std::vector<std::string>{"--mozaik", "--job", "C:\\Jobs\\Say \"hi\" \\"}));
  EXPECT_TRUE(processes.started[1].args.empty());
}

TEST(OpenWindow, FailuresAreOnlyLogged) {
  test::ScopedAppData appData;
  test::FakeProcesses processes;
  // The two failures sit at different steps: here the program's own path is unknown, and further
  // down the start itself is refused.
  processes.self = fail("no module name");
  openWindow(processes);
  processes.self = std::string("C:\\KLPush.exe");
  processes.onStart = [](const auto&) -> Result<> { return fail("access denied"); };
  mozaik::Job job;
  job.Folder = "C:\\Jobs\\A";
  openOnMozaikJob(processes, job);

  auto log = readFile(appData.settings() / "push.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(" open the push window: no module name\r\n"), std::string::npos);
  EXPECT_NE(log->find(" open the push window: access denied\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kl::klpush
