// Mozaik's folders as Windows presents them: paths with drive letters, names in any
// letter case, files held open by Mozaik.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/env.h"
#include "base/handle_win32.h"
#include "base/text.h"
#include "mozaik/install.h"
#include "support/mozaik/fixture.h"
#include "support/result.h"
#include "sys/drives.h"

namespace kl::mozaik {
namespace {

using fixture::TempDir;
using fixture::writeFile;

TEST(MozaikWindows, FindsTheConfiguredWindowsPath) {
  TempDir tmp;
  writeFile(tmp.path(), "MOZAIK.EXE", "MZ");
  std::string root = tmp.utf8() + "\\";
  // The test is about drive letters; a temporary folder on a network path would not exercise them.
  ASSERT_EQ(root[1], ':') << root;
  // The spaces around the path must be trimmed by Find, as the expected Root has none.
  setEnv("KERFLOOM_MOZAIK_ROOT", " " + root + " ");
  auto found = Find();
  // Cleared before the first check on the result, because a failed ASSERT leaves the test at once
  // and later tests would still see the variable.
  setEnv("KERFLOOM_MOZAIK_ROOT", "");
  ASSERT_OK(found);
  EXPECT_EQ(found->Root, root);
  // Root ends in a backslash, and joining must not double it.
  EXPECT_EQ(JobsDir(*found), tmp.utf8() + "\\Jobs");
}

TEST(MozaikWindows, DriveKindsComeFromWindows) {
  EXPECT_EQ(sys::driveKind('C'), sys::DriveKind::fixed);
  wchar_t unused = 0;
  // Takes the first letter from Q to Y that has no root. With all nine in use the test fails at
  // the ASSERT below instead of testing a real drive.
  for (wchar_t letter = L'Q'; letter <= L'Y' && unused == 0; ++letter) {
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) unused = letter;
  }
  ASSERT_NE(unused, 0);
  EXPECT_EQ(sys::driveKind(static_cast<char>(unused)), sys::DriveKind::absent);
}

TEST(MozaikWindows, JobFoldersMatchInAnyLetterCase) {
  TempDir tmp;
  fixture::writeInstall(tmp.path(), "7.1", "Smith Kitchen");
  // Without this, the files below would go into the existing "Jobs" and the spelling "JOBS" would
  // not reach the disk. remove only deletes an empty folder and throws otherwise, so Jobs must
  // still be empty here.
  std::filesystem::remove(tmp.path() / "Jobs");
  writeFile(tmp.path(), "JOBS/smith KITCHEN/ROOM1.DES", "room");
  writeFile(tmp.path(), "JOBS/Other/Room1.des", "room");
  Install install{tmp.utf8()};
  auto jobs = install.Jobs();
  ASSERT_OK(jobs);
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ(jobs->front().Name, "smith KITCHEN");
  EXPECT_TRUE(jobs->front().Current);
  // The job's name is spelled as on disk, while "Jobs" keeps the program's own spelling.
  EXPECT_EQ(jobs->front().Folder, tmp.utf8() + "\\Jobs\\smith KITCHEN");
  auto zip = install.Pack(41'943'040, true, jobs->front());
  ASSERT_OK(zip);
  // A zip holds entry names uncompressed, so the raw bytes can be searched.
  EXPECT_NE(zip->find("smith KITCHEN/ROOM1.DES"), std::string::npos);
}

TEST(MozaikWindows, RoomFileHeldWithoutSharingIsNotRead) {
  TempDir tmp;
  fixture::writeInstall(tmp.path(), "7.1", "Kitchen");
  writeFile(tmp.path(), "Jobs/Kitchen/Room0.des", "room 0");
  auto room = writeFile(tmp.path(), "Jobs/Kitchen/Room1.des", "room 1");
  Install install{tmp.utf8()};
  auto jobs = install.Jobs();
  ASSERT_TRUE(jobs && jobs->size() == 1);

  // A share mode of 0 makes other attempts to open the file fail while this handle is open. Room0
  // stays readable, so the message must name the file that failed, not just the first one.
  win32::Handle held(CreateFileW(room.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held) << GetLastError();
  auto zip = install.Pack(41'943'040, true, jobs->front());
  ASSERT_ERROR(zip, "could not read " + jobs->front().Folder +
                        "\\Room1.des. Close the job in Mozaik or save it, then push again");

  // Once the handle is closed the same job packs, which shows that the lock alone caused the
  // error.
  held.reset();
  EXPECT_TRUE(install.Pack(41'943'040, true, jobs->front()));
}

TEST(MozaikWindows, RoomTimesKeepFractionsOfASecond) {
  TempDir tmp;
  auto room = writeFile(tmp.path(), "Jobs/Kitchen/Room1.des", "room");
  // 2025-03-14 09:00:00.25 UTC, in 100-nanosecond ticks since 1601.
  constexpr ULONGLONG ticks = 133'864'164'000'000'000ULL + 2'500'000;
  FILETIME time{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
  {
    // The block closes the handle before the jobs are listed. SetFileTime needs no more than the
    // right to write attributes, and its null arguments leave the creation and access times alone.
    win32::Handle file(CreateFileW(room.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file && SetFileTime(file.get(), nullptr, nullptr, &time)) << GetLastError();
  }
  auto jobs = Install{tmp.utf8()}.Jobs();
  ASSERT_TRUE(jobs && jobs->size() == 1);
  EXPECT_EQ(formatRFC3339Nano(Time{jobs->front().Modified.utc, std::chrono::seconds(0)}), "2025-03-14T09:00:00.25Z");
}

}  // namespace
}  // namespace kl::mozaik
