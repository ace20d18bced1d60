/*
 * Checks how a Mozaik installation is found and what is read from it. A root folder comes from the
 * environment or from the drive letters, and an Install made from that root then lists jobs, names
 * the current one and reads the version. Each test builds a small tree in a temporary folder.
 * Missing or odd settings and version files give an empty string, while a missing jobs folder is
 * an error.
 */
#include "mozaik/install.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/text.h"
#include "mozaik/json.h"
#include "support/mozaik/fixture.h"

namespace kl::mozaik {
namespace {

using namespace std::chrono_literals;
using fixture::TempDir;
using fixture::writeFile;

const fixture::Seconds t0 =
    std::chrono::floor<std::chrono::seconds>(std::chrono::sys_days{std::chrono::year{2025} / 3 / 14});

// Compared in full, so a change of wording must be made here too.
constexpr std::string_view notFound =
    "Mozaik was not found on this PC. Kerfloom Push looks for a Mozaik folder at the top of a drive, such as "
    "C:\\Mozaik. If Mozaik is somewhere else, send this message to Kerfloom support";

TEST(MozaikFind, CandidatesPutTheConfiguredFolderBeforeTheDrives) {
  struct Case {
    std::string configured;
    std::string first;
    size_t count;
  };
  // C to Z makes 24 drives. A configured folder goes in front and makes 25; blanks alone count as
  // none. Its outer blanks are trimmed but its trailing backslash stays.
  for (const Case& c : {Case{"", "C:\\Mozaik", 24}, Case{" \t ", "C:\\Mozaik", 24},
                        Case{"  D:\\Shop\\Mozaik\\  ", "D:\\Shop\\Mozaik\\", 25}}) {
    auto candidates = findCandidates(c.configured);
    ASSERT_EQ(candidates.size(), c.count) << c.configured;
    EXPECT_EQ(candidates.front(), c.first);
    EXPECT_EQ(candidates.back(), "Z:\\Mozaik");
    // Counting from the back works with and without a configured folder: 24 - 23 is index 1 and 25
    // - 23 is index 2, the D drive both times.
    EXPECT_EQ(candidates[candidates.size() - 23], "D:\\Mozaik");
  }
}

TEST(MozaikFind, TakesTheFirstFolderThatHoldsMozaikExe) {
  TempDir tmp;
  std::string folderNamedExe = tmp.utf8() + "/dir";
  std::string empty = tmp.utf8() + "/empty";
  std::string drive = tmp.utf8() + "/drive";
  std::string other = tmp.utf8() + "/other";
  std::filesystem::create_directories(tmp.path() / "dir" / "Mozaik.exe");
  std::filesystem::create_directories(tmp.path() / "empty");
  writeFile(tmp.path(), "drive/Mozaik.exe", "MZ");
  writeFile(tmp.path(), "other/Mozaik.exe", "MZ");

  // The first three fail in different ways: no such folder, a directory named Mozaik.exe, and a
  // folder without the file. The fourth must win over the equally good fifth.
  std::vector<std::string> candidates = {"Q:\\Mozaik", folderNamedExe, empty, drive + "//", other};
  auto found = findAmong(candidates);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->Root, drive + "//");  // as written, not cleaned

  std::vector<std::string> none = {folderNamedExe, empty, tmp.utf8() + "/missing"};
  auto missing = findAmong(none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), notFound);
}

TEST(MozaikFind, ReadsTheConfiguredFolderFromTheEnvironment) {
  TempDir tmp;
  writeFile(tmp.path(), "Mozaik.exe", "MZ");
  setEnv("KERFLOOM_MOZAIK_ROOT", "  " + tmp.utf8() + " ");
  auto found = Find();
  // Cleared before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would inherit the folder.
  setEnv("KERFLOOM_MOZAIK_ROOT", "");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->Root, tmp.utf8());
}

TEST(MozaikInstall, JobsDirIsCleaned) {
#ifdef _WIN32
  EXPECT_EQ(JobsDir({"C:\\Mozaik\\"}), "C:\\Mozaik\\Jobs");
  EXPECT_EQ(JobsDir({"C:\\\\Mozaik"}), "C:\\Mozaik\\Jobs");
#else
  EXPECT_EQ(JobsDir({"/srv/Mozaik/"}), "/srv/Mozaik/Jobs");
  EXPECT_EQ(JobsDir({"/srv//Mozaik"}), "/srv/Mozaik/Jobs");
#endif
}

TEST(MozaikInstall, JobsAreFoldersWithRoomFilesCurrentFirstThenNewest) {
  TempDir tmp;
  // The current job's name carries blanks and a small k, and must still match the folder Kitchen.
  fixture::writeInstall(tmp.path(), "7.1", "  kitchen ");
  auto jobs = tmp.path() / "Jobs";
  writeFile(jobs, "Kitchen/Room1.des", "", t0);  // current, though the oldest
  writeFile(jobs, "Bath/Room0.des", "", t0 + 5min);
  writeFile(jobs, "Bath/Room1.des", "", t0 + 1min);    // Room0 sets the time
  writeFile(jobs, "Attic/ROOM12.DES", "", t0 + 5min);  // same time as Bath: name order
  writeFile(jobs, "Attic/room3.des", "", t0);
  // This file and the next are newer than the real room files, so counting either would change
  // both Attic's number of rooms and its time.
  writeFile(jobs, "Attic/Room1.desk", "", t0 + 9min);
  writeFile(jobs, "Attic/sub/Room4.des", "", t0 + 9min);
  // Room0 makes a folder a job and sets its time but is not counted as a room, hence 0 rooms here
  // and 1 in Bath.
  writeFile(jobs, "Only0/Room0.des", "", t0 + 2min);
  // The last three are no jobs: a room file only in a subfolder, a directory named like a room
  // file, and a room file lying directly in Jobs.
  writeFile(jobs, "Deep/sub/Room1.des", "", t0);
  std::filesystem::create_directories(jobs / "DirRoom" / "Room1.des");
  writeFile(jobs, "Room1.des", "", t0);

  auto listed = Install{tmp.utf8()}.Jobs();
  ASSERT_TRUE(listed) << listed.error().message();
  struct Want {
    std::string name;
    int rooms;
    bool current;
    fixture::Seconds modified;
  };
  // Kitchen leads as the current job despite its age. Attic and Bath tie at five minutes and fall
  // back to name order, and Only0 follows at two minutes.
  std::vector<Want> want = {{"Kitchen", 1, true, t0},
                            {"Attic", 2, false, t0 + 5min},
                            {"Bath", 1, false, t0 + 5min},
                            {"Only0", 0, false, t0 + 2min}};
  ASSERT_EQ(listed->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Job& job = (*listed)[i];
    EXPECT_EQ(job.Name, want[i].name);
    EXPECT_EQ(job.Folder, pathToUtf8(jobs / pathFromUtf8(want[i].name)));
    EXPECT_EQ(job.Rooms, want[i].rooms) << job.Name;
    EXPECT_EQ(job.Current, want[i].current) << job.Name;
    EXPECT_EQ(job.Modified.utc, want[i].modified) << job.Name;
  }
}

TEST(MozaikInstall, JobsFolderEmptyOrMissing) {
  TempDir tmp;
  // A folder without room files is skipped without an error, so the list is empty but valid.
  std::filesystem::create_directories(tmp.path() / "Jobs" / "NotAJob");
  auto empty = Install{tmp.utf8()}.Jobs();
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  Install missing{tmp.utf8() + "/nowhere"};
  auto failed = missing.Jobs();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("could not read the Mozaik jobs folder " + JobsDir(missing) + ": "))
      << failed.error().message();
  // The underlying error stays attached as the cause, beside the readable message.
  EXPECT_NE(failed.error().cause(), nullptr);
}

TEST(MozaikInstall, CurrentJobIsTheFirstNonEmptyLineAfterTheFirst) {
  struct Case {
    std::string mru;
    std::string current;
  };
  // The first line is skipped whatever it holds, so "Kitchen" on line one gives nothing and "Bath"
  // on line two is taken. A byte order mark, CR LF endings and blank lines must not change the
  // result.
  const Case cases[] = {
      {"Kitchen\n", ""},
      {"Kitchen", ""},
      {"[Recent]\n\n  Kitchen  \nBath\n", "Kitchen"},
      {"\xEF\xBB\xBF[Recent]\r\n\r\n  Kitchen  \r\nBath\r\n", "Kitchen"},
      {"\xEF\xBB\xBFKitchen\r\nBath", "Bath"},
      {"[Recent]\n \t \n\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    writeFile(tmp.path(), "Settings/MozaikMRU.dat", c.mru);
    EXPECT_EQ(Install{tmp.utf8()}.currentJob(), c.current) << quote(c.mru);
  }
  TempDir none;
  EXPECT_EQ(Install{none.utf8()}.currentJob(), "");
}

TEST(MozaikInstall, VersionComesFromTheQuotedMozaikPackage) {
  struct Case {
    std::string deps;
    std::string version;
  };
  // The version must start with a digit and end at a closing quote. So "Mozaik/abc" and
  // "Mozaik/.1" are passed over for the next match, "3.0." keeps its final dot, and an unclosed
  // quote gives nothing.
  const Case cases[] = {
      {R"({"targets": {"x": {"Mozaik/7.2.1.4": {}}}})", "7.2.1.4"},
      {R"("Mozaik/abc" "Mozaik/12")", "12"},
      {R"("Mozaik/.1" "Mozaik/3.0.")", "3.0."},
      {R"(Mozaik/7.2 "Mozaik.Core/1.0")", ""},
      {R"("Mozaik/7.2)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    writeFile(tmp.path(), "Mozaik.deps.json", c.deps);
    EXPECT_EQ(Install{tmp.utf8()}.Version(), c.version) << c.deps;
  }
  TempDir none;
  EXPECT_EQ(Install{none.utf8()}.Version(), "");
}

TEST(MozaikInstall, JobAsJson) {
  // t0 is midnight UTC, so 1.5 seconds later at an offset of two hours prints as 02:00:01.5+02:00,
  // without trailing zeros in the fraction.
  Job job{"Kitchen", "C:\\Mozaik\\Jobs\\Kitchen", Time{Nanoseconds(t0 + 1500ms), 2h}, 3, true};
  nlohmann::json j = job;
  EXPECT_EQ(j, nlohmann::json::parse(R"({"name": "Kitchen", "folder": "C:\\Mozaik\\Jobs\\Kitchen",
      "modified": "2025-03-14T02:00:01.5+02:00", "rooms": 3, "current": true})"));
}

}  // namespace
}  // namespace kl::mozaik
