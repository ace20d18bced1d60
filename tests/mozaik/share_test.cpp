// Packing a job that lies on a share, through a FUSE file system that stands in for one.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "mozaik/files.h"
#include "mozaik/pack.h"
#include "support/mozaik/fixture.h"
#include "support/result.h"
#include "zip_reader.h"

namespace kl::mozaik {
namespace {

using fixture::TempDir;

// The share of "drops" mounted on `at` while the owner lives.
class DroppingShare {
 public:
  explicit DroppingShare(std::filesystem::path at) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    pid_ = ::fork();
    if (pid_ == 0) {
      int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 2);
      ::execl(KL_HANGING_SHARE, KL_HANGING_SHARE, at_.c_str(), "drops", nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !mounted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  DroppingShare(const DroppingShare&) = delete;
  DroppingShare& operator=(const DroppingShare&) = delete;
  // FUSE unmounts the share as it ends.
  ~DroppingShare() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool mounted() const {
    std::ifstream mounts("/proc/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
      if (line.find(" " + at_.string() + " fuse") != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::filesystem::path at_;
  pid_t pid_ = -1;
};

// A folder the user may not read is left out without a word; one whose share went away
// while the job was walked would make a push without the rooms below it.
TEST(MozaikPackOnAShare, AFolderThatGoesAwayFailsThePackOneRefusedIsLeftOut) {
  TempDir tmp;
  DroppingShare share(tmp.path() / "share");
  ASSERT_TRUE(share.mounted());
  Install install{tmp.utf8()};
  auto job = [&](std::string name) { return Job{.Name = name, .Folder = pathToUtf8(tmp.path() / "share" / name)}; };

  auto jones = install.Pack(41'943'040, true, job("Jones"));
  ASSERT_OK(jones);
  auto entries = testing::readZip(*jones);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Jones/Room1.des");
  EXPECT_EQ(entries[0].content, "room file 1\n");

  EXPECT_ERROR(install.Pack(41'943'040, true, job("Smith")),
               fmt::format("could not read {}. Close the job in Mozaik or save it, then push again",
                           joinPath(job("Smith").Folder, "Rooms")));
}

}  // namespace
}  // namespace kl::mozaik
