/*
 * Checks the note a start leaves behind: first its exact text, then its place in the settings
 * folder and that having no such folder is harmless.
 */
#include "klpush/launch_note.h"
#include "base/version.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/app_data.h"
#include "support/result.h"

namespace kl::klpush {
namespace {

using namespace std::chrono;

TEST(LaunchNote, TextHasCrLfLinesAndEveryArgument) {
  // Time takes the UTC instant and the offset from it. The instant is 07:05:09.250 UTC, shown with
  // its offset as 08:05:09+01:00, without the milliseconds.
  Time started{sys_days(year(2026) / 12 / 18) + hours(8) + minutes(5) + seconds(9) + milliseconds(250) - hours(1),
               hours(1)};
  std::string text = launchNoteText(started, {"C:\\Program Files\\KLPush.exe", "--mozaik", "--job",
                                              "C:\\Jobs\\K\xC3\xBC"
                                              "che 12\\"});
  EXPECT_EQ(text,
            "started: 2026-12-18T08:05:09+01:00\r\n"
            "version: " +
                std::string(kVersion) + "\r\n" +
                "arg 0: C:\\Program Files\\KLPush.exe\r\n"
                "arg 1: --mozaik\r\n"
                "arg 2: --job\r\n"
                "arg 3: C:\\Jobs\\K\xC3\xBC"
                "che 12\\\r\n");
}

TEST(LaunchNote, WrittenIntoTheSettingsFolderAndSilentWithoutOne) {
  {
    test::ScopedAppData appData;
    noteLaunch({"KLPush.exe"});
    auto text = readFile(appData.settings() / "last-launch.txt");
    ASSERT_OK(text);
    EXPECT_TRUE(text->starts_with("started: "));
    EXPECT_TRUE(text->ends_with("\r\nversion: " + std::string(kVersion) + "\r\narg 0: KLPush.exe\r\n"));
  }
  // The braces above end the first ScopedAppData before this one begins, so no settings folder
  // from the first half can satisfy or spoil the last check.
  test::ScopedAppData appData;
  setEnv("APPDATA", "");
  noteLaunch({"KLPush.exe"});  // nothing to write to, nothing said
  EXPECT_FALSE(std::filesystem::exists(appData.settings()));
}

}  // namespace
}  // namespace kl::klpush
