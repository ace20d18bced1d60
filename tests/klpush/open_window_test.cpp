#include "klpush/open_window.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/app_data.h"

namespace kl::klpush {
namespace {

struct RecordingProcesses : sys::Processes {
  std::optional<Error> selfFails;
  std::optional<Error> startFails;
  std::string program;
  std::vector<std::string> args;

  Result<std::string> selfPath() override {
    if (selfFails) return fail(*selfFails);
    return "C:\\Users\\Ana\\AppData\\Local\\Programs\\Kerfloom Push\\KLPush.exe";
  }
  Result<> startDetached(const std::string& p, const std::vector<std::string>& a, bool hidden) override {
    EXPECT_FALSE(hidden);
    program = p;
    args = a;
    if (startFails) return fail(*startFails);
    return {};
  }
  Result<std::string> runHidden(const Context&, const std::string& program, const std::vector<std::string>&) override {
    return fail("{} was not expected to run", program);
  }
};

TEST(OpenWindow, StartsThisProgramWithTheJobFolder) {
  RecordingProcesses processes;
  mozaik::Job job;
  job.Folder = "C:\\Jobs\\Say \"hi\" \\";
  openOnMozaikJob(processes, job);
  EXPECT_EQ(processes.program, "C:\\Users\\Ana\\AppData\\Local\\Programs\\Kerfloom Push\\KLPush.exe");
  EXPECT_EQ(processes.args, (std::vector<std::string>{"--mozaik", "--job", "C:\\Jobs\\Say \"hi\" \\"}));

  openWindow(processes);
  EXPECT_TRUE(processes.args.empty());
}

TEST(OpenWindow, FailuresAreOnlyLogged) {
  test::ScopedAppData appData;
  RecordingProcesses processes;
  processes.selfFails = Error("no module name");
  openWindow(processes);
  processes.selfFails.reset();
  processes.startFails = Error("access denied");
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
