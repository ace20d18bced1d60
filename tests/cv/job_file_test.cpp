/*
 * Checks the search for a job file whose path may lie on a share that does not answer.
 * jobFileExists tells a file from a folder or an absent name, pathRoot finds the drive or share a
 * path starts from, and lookWithin runs a look under a time limit and a cancellable context. The
 * hanging cases block the look on a HangingShare, so the caller has to return while the look is
 * still under way.
 */
#include "cv/job_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "base/text.h"
#include "support/cv/hanging_share.h"
#include "support/result.h"
#include "support/temp_dir.h"

namespace kl::cv {
namespace {

TEST(JobFileExists, FileFolderAndPlainlyAbsent) {
  test::TempDir tmp;
  std::ofstream(tmp.path() / "Kitchen.cvj") << "cvj";
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {pathToUtf8(tmp.path() / "Kitchen.cvj"), true},
      {tmp.utf8(), false},
      {pathToUtf8(tmp.path() / "Bath.cvj"), false},
      {pathToUtf8(tmp.path() / "gone" / "Bath.cvj"), false},
      {pathToUtf8(tmp.path() / "Kitchen.cvj" / "Bath.cvj"), false},
  };
  // Absence is an answer, not an error: a missing folder, or a file standing where a folder should
  // be, must still give a successful false.
  for (const Case& c : cases) {
    auto there = jobFileExists(c.path);
    ASSERT_OK(there) << c.path;
    EXPECT_EQ(*there, c.want) << c.path;
  }
}

// The root that must answer before a name under it is taken as plainly absent.
TEST(PathRoot, DriveOrShare) {
  // A root comes back with backslashes and one at its end, and the drive letter keeps its case.
  // Shares without a name, device prefixes, and relative or drive-relative paths give an empty
  // root.
  struct Case {
    const char* path;
    const char* root;
  } cases[] = {
      {"S:\\Jobs\\Kitchen.cvj", "S:\\"},
      {"s:/Jobs/Kitchen.cvj", "s:\\"},
      {"\\\\nas\\jobs\\Kitchen.cvj", "\\\\nas\\jobs\\"},
      {"//nas/jobs", "\\\\nas\\jobs\\"},
      {"\\\\nas\\", ""},
      {"\\\\nas", ""},
      {"\\\\\\jobs\\Kitchen.cvj", ""},
      {"\\\\?\\C:\\Jobs\\Kitchen.cvj", ""},
      {"\\\\.\\pipe\\x", ""},
      {"S:Kitchen.cvj", ""},
      {"Jobs\\Kitchen.cvj", ""},
      {"/home/shop/Kitchen.cvj", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pathRoot(c.path), c.root) << c.path;
}

TEST(LookWithin, GivesTheAnswerOrGivesUpOnAShareThatHangs) {
  auto refused = lookWithin(
      Context::background(), [](const std::string&) -> Result<bool> { return fail("Permission denied"); }, "x",
      std::chrono::seconds(10));
  ASSERT_ERROR(refused, "Permission denied");
  auto there = lookWithin(
      Context::background(), [](const std::string&) -> Result<bool> { return true; }, "x", std::chrono::seconds(10));
  ASSERT_TRUE(there);
  EXPECT_TRUE(*there);

  test::HangingShare share;
  auto hung = lookWithin(Context::background(), share.look(), "x", std::chrono::milliseconds(50));
  ASSERT_ERROR(hung, "its folder did not answer");

  // A page that goes away ends the wait at once.
  Context page = Context::background().withCancel();
  // With a limit of one hour, only the cancel can end this wait within the ten seconds allowed
  // below.
  auto wait =
      std::async(std::launch::async, [&] { return lookWithin(page, share.look(), "x", std::chrono::hours(1)); });
  // Waits until the look has begun, so that the cancel meets a wait in progress and not one yet to
  // start.
  ASSERT_TRUE(share.looking(std::chrono::seconds(10)));
  page.cancel();
  ASSERT_EQ(wait.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto canceled = wait.get();
  ASSERT_FALSE(canceled);
  const ContextEnd* end = canceled.error().find<ContextEnd>();
  ASSERT_NE(end, nullptr) << canceled.error().message();
  EXPECT_EQ(*end, ContextEnd::canceled);
}

// A look that ends after its caller gave up still has its path and its answer: the
// sanitizers see any of them freed with the caller.
TEST(LookWithin, LateLookOwnsWhatItTouches) {
  test::HangingShare share;
  // Shared with the look's closure, so the promise outlives whichever side finishes first.
  auto looked = std::make_shared<std::promise<std::string>>();
  auto late = [wait = share.look(), looked](const std::string& path) -> Result<bool> {
    auto there = wait(path);
    looked->set_value(path);
    return there;
  };
  {
    // This string is destroyed at the end of the block, before the share is released. The look
    // reads its path after that, so lookWithin must have kept a copy of its own.
    std::string path = "\\\\nas\\jobs\\Kitchen.cvj";
    ASSERT_FALSE(lookWithin(Context::background(), late, path, std::chrono::milliseconds(50)));
  }
  auto path = looked->get_future();
  share.release();
  ASSERT_EQ(path.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(path.get(), "\\\\nas\\jobs\\Kitchen.cvj");
}

}  // namespace
}  // namespace kl::cv
