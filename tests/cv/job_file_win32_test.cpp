// The look at a job file through Windows' own calls, under Wine: what counts as plainly
// absent and what as a share that can't be reached.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/system_error.h"
#include "base/text.h"
#include "cv/job_file.h"
#include "support/temp_dir.h"

namespace kl::cv {
namespace {

TEST(JobFileExists, PlainlyAbsentAndUnreachable) {
  test::TempDir tmp;
  ASSERT_TRUE(writeFile(tmp.path() / "Kitchen.cvj", "cvj"));
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {pathToUtf8(tmp.path() / "Kitchen.cvj"), true},
      {tmp.utf8(), false},
      {pathToUtf8(tmp.path() / "Bath.cvj"), false},
      {pathToUtf8(tmp.path() / "gone" / "Bath.cvj"), false},
  };
  for (const Case& c : cases) {
    auto there = jobFileExists(c.path);
    ASSERT_TRUE(there) << c.path << ": " << there.error().message();
    EXPECT_EQ(*there, c.want) << c.path;
  }

  // A file server that is not there (Wine knows none unless its prefix has a
  // dosdevices\unc folder).
  auto share = jobFileExists("\\\\kl-no-such-server\\jobs\\Kitchen.cvj");
  ASSERT_FALSE(share);
  const SystemError* code = share.error().find<SystemError>();
  ASSERT_NE(code, nullptr) << share.error().message();
  EXPECT_NE(code->code, DWORD(ERROR_FILE_NOT_FOUND)) << share.error().message();
  EXPECT_NE(code->code, DWORD(ERROR_PATH_NOT_FOUND)) << share.error().message();
}

}  // namespace
}  // namespace kl::cv
