// Replacing a program file: in place, or, when the file can't be replaced, by moving it
// aside first. A non-empty folder stands in for a running program here: it can be
// renamed but neither replaced nor deleted, as Windows treats a running program's file.
#include "install/copy_file.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/system_error.h"
#include "support/result.h"
#include "support/temp_dir.h"

namespace kl::install {
namespace {

namespace fs = std::filesystem;

void running(const fs::path& path) {
  fs::create_directories(path);
  ASSERT_TRUE(writeFile(path / "in use", "x"));
}

struct Folder {
  test::TempDir dir;
  fs::path source = dir.path() / "download.exe";
  fs::path target = dir.path() / "KLPush.exe";
  Folder() { EXPECT_TRUE(writeFile(source, "new program")); }
  fs::path with(const char* suffix) const { return fs::path(target) += suffix; }
};

TEST(CopyFile, ReplacesTheTargetAndLeavesNoNewFile) {
  Folder f;
  ASSERT_TRUE(writeFile(f.target, "old program, longer than the new one"));
  ASSERT_TRUE(writeFile(f.with(".old"), "a copy replaced before"));
  auto r = copyFile(f.source, f.target);
  ASSERT_OK(r);
  EXPECT_EQ(readFile(f.target).value_or(""), "new program");
  EXPECT_EQ(readFile(f.source).value_or(""), "new program");
  EXPECT_FALSE(fs::exists(f.with(".new")));
  EXPECT_FALSE(fs::exists(f.with(".old")));
}

TEST(CopyFile, MovesARunningTargetAsideAndTheNextCopyDeletesIt) {
  Folder f;
  running(f.target);
  auto r = copyFile(f.source, f.target);
  ASSERT_OK(r);
  EXPECT_EQ(readFile(f.target).value_or(""), "new program");
  EXPECT_TRUE(fs::exists(f.with(".old") / "in use"));
  EXPECT_FALSE(fs::exists(f.with(".new")));

  // The old copy has ended by the next update (the stand-in is emptied).
  fs::remove(f.with(".old") / "in use");
  ASSERT_TRUE(copyFile(f.source, f.target));
  EXPECT_FALSE(fs::exists(f.with(".old")));
}

TEST(CopyFile, ASecondUpdateSucceedsWhileTheFirstOldCopyStillRuns) {
  Folder f;
  running(f.with(".old"));  // replaced by the first update, still running
  running(f.target);        // the first update's copy, running too
  auto r = copyFile(f.source, f.target);
  ASSERT_OK(r);
  EXPECT_EQ(readFile(f.target).value_or(""), "new program");
  EXPECT_TRUE(fs::exists(f.with(".old") / "in use"));
  EXPECT_TRUE(fs::exists(f.with(".old2") / "in use"));

  fs::remove(f.with(".old") / "in use");
  fs::remove(f.with(".old2") / "in use");
  removeOldCopies(f.target);
  EXPECT_FALSE(fs::exists(f.with(".old")));
  EXPECT_FALSE(fs::exists(f.with(".old2")));
  EXPECT_TRUE(fs::exists(f.target));
}

TEST(CopyFile, AFailedCopyLeavesTheOldProgramAndNoNewFile) {
  {
    Folder f;
    ASSERT_TRUE(writeFile(f.target, "old program"));
    auto r = copyFile(f.dir.path() / "missing.exe", f.target);
    ASSERT_FALSE(r);
    EXPECT_TRUE(isNotFound(r.error())) << r.error().message();
    EXPECT_EQ(readFile(f.target).value_or(""), "old program");
    EXPECT_FALSE(fs::exists(f.with(".new")));
  }
  {
    // Neither replaced nor moved aside: every name it could move to is taken by a
    // copy that still runs.
    Folder f;
    running(f.target);
    running(f.with(".old"));
    for (int n = 2; n <= 10; ++n) running(f.with((".old" + std::to_string(n)).c_str()));
    auto r = copyFile(f.source, f.target);
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::exists(f.target / "in use"));
    EXPECT_FALSE(fs::exists(f.with(".new")));
  }
}

}  // namespace
}  // namespace kl::install
