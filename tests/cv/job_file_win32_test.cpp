// The look at a job file through Windows' own calls, under Wine: a file server that
// can't be reached is not taken for a file that is plainly absent.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/system_error.h"
#include "cv/job_file.h"
#include "support/result.h"

namespace kl::cv {
namespace {

// Wine knows no file server unless its prefix has a dosdevices\unc folder.
TEST(JobFileExists, ServerThatCannotBeReached) {
  auto share = jobFileExists("\\\\kl-no-such-server\\jobs\\Kitchen.cvj");
  ASSERT_FALSE(share);
  const SystemError* code = share.error().find<SystemError>();
  ASSERT_NE(code, nullptr) << share.error().message();
  EXPECT_NE(code->code, DWORD(ERROR_FILE_NOT_FOUND)) << share.error().message();
  EXPECT_NE(code->code, DWORD(ERROR_PATH_NOT_FOUND)) << share.error().message();
}

// A mapped drive that was not restored at sign-in: Windows says "path not found" for a
// file on it, which must not pass for a file that is plainly absent.
TEST(JobFileExists, DriveThatIsNotThere) {
  DWORD drives = GetLogicalDrives();
  char letter = 'Z';
  while (letter > 'D' && (drives & (1u << (letter - 'A'))) != 0) --letter;
  ASSERT_EQ(drives & (1u << (letter - 'A')), 0u) << "every drive letter is taken";
  auto file = jobFileExists(std::string(1, letter) + ":\\Jobs\\Kitchen.cvj");
  ASSERT_ERROR(file, std::string(1, letter) + ":\\ is not connected") << "taken for plainly absent";

  // A drive that answers still has files that are plainly absent.
  auto absent = jobFileExists("C:\\kl-no-such-folder\\Kitchen.cvj");
  ASSERT_OK(absent);
  EXPECT_FALSE(*absent);
}

}  // namespace
}  // namespace kl::cv
