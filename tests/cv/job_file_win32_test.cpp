// The look at a job file through Windows' own calls, under Wine: a file server that
// can't be reached is not taken for a file that is plainly absent.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/system_error.h"
#include "cv/job_file.h"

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

}  // namespace
}  // namespace kl::cv
