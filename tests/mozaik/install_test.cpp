/*
 * Checks how a Mozaik folder is found and what is read from it. Finding is tried on real temporary
 * folders and, through Drives, on made-up drives that can be absent, remote or slow to answer. The
 * later tests write small installs to disk and read back their jobs, current job and version,
 * where a missing jobs folder is an error but a missing current-job or version file just gives an
 * empty text.
 */
#include "mozaik/install.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/text.h"
#include "mozaik/json.h"
#include "support/mozaik/fixture.h"
#include "support/result.h"

namespace kl::mozaik {
namespace {

using namespace std::chrono_literals;
using fixture::TempDir;
using fixture::writeFile;

const fixture::Seconds t0 =
    std::chrono::floor<std::chrono::seconds>(std::chrono::sys_days{std::chrono::year{2025} / 3 / 14});

constexpr std::string_view notFound =
    "Mozaik was not found on this PC. Kerfloom Push looks for a Mozaik folder at the top of a drive, such as "
    "C:\\Mozaik. If Mozaik is somewhere else, send this message to Kerfloom support";

TEST(MozaikFind, CandidatesPutTheConfiguredFolderBeforeTheDrives) {
  struct Case {
    std::string configured;
    std::string first;
    size_t count;
  };
  for (const Case& c : {Case{"", "C:\\Mozaik", 24}, Case{" \t ", "C:\\Mozaik", 24},
                        Case{"  D:\\Shop\\Mozaik\\  ", "D:\\Shop\\Mozaik\\", 25}}) {
    // The 24 are the drives C to Z, and a configured folder makes 25; a blank one counts as none.
    // Counting D from the end finds it in both lists: 24 - 23 is index 1 and 25 - 23 is index 2.
    // Spaces around the configured folder go, but its closing backslash stays.
    auto candidates = findCandidates(c.configured);
    ASSERT_EQ(candidates.size(), c.count) << c.configured;
    EXPECT_EQ(candidates.front(), c.first);
    EXPECT_EQ(candidates.back(), "Z:\\Mozaik");
    EXPECT_EQ(candidates[candidates.size() - 23], "D:\\Mozaik");
  }
}

TEST(MozaikFind, TakesTheConfiguredFolderAsWrittenWhenItHoldsMozaikExe) {
  TempDir tmp;
  // A folder that bears the program's name must not pass for the program, so this one has to fail
  // just like the missing path below.
  std::filesystem::create_directories(tmp.path() / "dir" / "Mozaik.exe");
  writeFile(tmp.path(), "drive/Mozaik.exe", "MZ");
  Finder finder(thisPC());
  auto found = finder.find(tmp.utf8() + "/drive//");
  ASSERT_OK(found);
  EXPECT_EQ(found->Root, tmp.utf8() + "/drive//");  // as written, not cleaned

  for (const std::string& none : {tmp.utf8() + "/dir", tmp.utf8() + "/missing"}) {
    auto missing = finder.find(none);
    ASSERT_ERROR(missing, notFound) << none;
  }
}

// Drives of chosen kinds with Mozaik.exe where told; a look at a file of `hanging`
// waits until `release`. Keeps every look. What the looks touch is shared with them,
// as they may outlive the test's objects.
struct Drives {
  struct Shared {
    std::set<std::string> files;
    std::set<std::string> hanging;
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::vector<std::string> looks;
  };
  std::map<char, sys::DriveKind> kinds;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  // Lets go of looks that still wait, which would otherwise sleep on for good. They can finish
  // after this object is gone, as each holds its own share of Shared.
  ~Drives() { release(); }
  void release() {
    std::lock_guard lock(shared->mutex);
    shared->open = true;
    shared->released.notify_all();
  }
  std::vector<std::string> looked() {
    std::lock_guard lock(shared->mutex);
    return shared->looks;
  }
  FindPlatform platform() {
    // The kinds are read through this, so a finder may ask for them only while the Drives object
    // lives; the look below captures the shared state by value instead.
    return {[this](char letter) { return kinds.contains(letter) ? kinds[letter] : sys::DriveKind::absent; },
            [shared = shared](std::string file) {
              std::ranges::replace(file, '/', '\\');  // as the program joins paths natively
              std::unique_lock lock(shared->mutex);
              // Noted before the wait, so that looked() also lists a look that never got an
              // answer.
              shared->looks.push_back(file);
              // Waiting gives up the mutex, so other looks and looked() go on meanwhile. Once open
              // is set, later looks at the same file no longer wait.
              if (shared->hanging.contains(file)) shared->released.wait(lock, [&shared] { return shared->open; });
              return shared->files.contains(file);
            }};
  }
};

TEST(MozaikFind, LooksOnlyAtFixedDrivesAndTheConfiguredOnes) {
  using sys::DriveKind;
  struct Case {
    const char* name;
    std::string configured;
    std::map<char, DriveKind> kinds;
    std::set<std::string> files;
    std::string found;  // empty: not found
    std::vector<std::string> looks;
  };
  // The looks are compared in order, so they also show where the search stops: in the first case E
  // has Mozaik too but is not reached after D. In the third, the configured folder on M lets that
  // network drive's top be tried in its turn after C, while N, also remote, stays untouched. In
  // the last, the configured folder is looked at although its drive is unknown.
  const Case cases[] = {
      {"the first fixed drive with Mozaik",
       "",
       {{'C', DriveKind::fixed}, {'D', DriveKind::fixed}, {'E', DriveKind::fixed}},
       {"D:\\Mozaik\\Mozaik.exe", "E:\\Mozaik\\Mozaik.exe"},
       "D:\\Mozaik",
       {"C:\\Mozaik\\Mozaik.exe", "D:\\Mozaik\\Mozaik.exe"}},
      {"network, removable and optical drives are passed over",
       "",
       {{'C', DriveKind::fixed}, {'E', DriveKind::removable}, {'F', DriveKind::optical}, {'M', DriveKind::remote}},
       {"E:\\Mozaik\\Mozaik.exe", "F:\\Mozaik\\Mozaik.exe", "M:\\Mozaik\\Mozaik.exe"},
       "",
       {"C:\\Mozaik\\Mozaik.exe"}},
      {"a configured folder on a network drive, and that drive's top",
       "M:\\Shop\\Mozaik",
       {{'C', DriveKind::fixed}, {'M', DriveKind::remote}, {'N', DriveKind::remote}},
       {"M:\\Mozaik\\Mozaik.exe", "N:\\Mozaik\\Mozaik.exe"},
       "M:\\Mozaik",
       {"M:\\Shop\\Mozaik\\Mozaik.exe", "C:\\Mozaik\\Mozaik.exe", "M:\\Mozaik\\Mozaik.exe"}},
      {"a configured folder on no drive Windows knows",
       "m:\\Mozaik 7",
       {},
       {"m:\\Mozaik 7\\Mozaik.exe"},
       "m:\\Mozaik 7",
       {"m:\\Mozaik 7\\Mozaik.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drives drives;
    drives.kinds = c.kinds;
    drives.shared->files = c.files;
    auto found = Finder(drives.platform()).find(c.configured);
    EXPECT_EQ(found ? found->Root : "", c.found);
    EXPECT_EQ(drives.looked(), c.looks);
  }
}

TEST(MozaikFind, ADriveThatDoesNotAnswerIsPassedAndNotLookedAtAgainWhileItWaits) {
  Drives drives;
  for (char letter : {'C', 'D', 'E', 'F', 'G'}) drives.kinds[letter] = sys::DriveKind::fixed;
  drives.shared->hanging = {"C:\\Mozaik\\Mozaik.exe"};
  drives.shared->files = {"C:\\Mozaik\\Mozaik.exe", "D:\\Mozaik\\Mozaik.exe"};
  Finder finder(drives.platform());
  auto found = finder.find("");
  ASSERT_OK(found);
  EXPECT_EQ(found->Root, "D:\\Mozaik");
  found = finder.find("");
  ASSERT_OK(found);
  EXPECT_EQ(found->Root, "D:\\Mozaik");
  // C appears once for two finds: the second passes it over while the first look still waits. D is
  // looked at both times, and E to G not at all, since D already answers.
  EXPECT_EQ(drives.looked(),
            (std::vector<std::string>{"C:\\Mozaik\\Mozaik.exe", "D:\\Mozaik\\Mozaik.exe", "D:\\Mozaik\\Mozaik.exe"}));
  // Once it has answered, it is looked at again.
  drives.release();
  // The released look ends on its own time, so the find is repeated for up to 200 times 10 ms.
  // Until then it keeps giving D, so there is always a result to take Root from.
  for (int i = 0; i < 200 && finder.find("")->Root != "C:\\Mozaik"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(finder.find("")->Root, "C:\\Mozaik");

  // Three that do not answer use up the find's time: the drives after them are not looked at.
  Drives slow;
  for (char letter : {'C', 'D', 'E', 'F'}) slow.kinds[letter] = sys::DriveKind::fixed;
  slow.shared->hanging = {"C:\\Mozaik\\Mozaik.exe", "D:\\Mozaik\\Mozaik.exe", "E:\\Mozaik\\Mozaik.exe"};
  slow.shared->files = {"F:\\Mozaik\\Mozaik.exe"};
  // F has Mozaik, yet the find fails because its time is spent before F's turn comes.
  EXPECT_FALSE(Finder(slow.platform()).find(""));
  EXPECT_EQ(slow.looked().size(), 3u);
}

TEST(MozaikFind, ReadsTheConfiguredFolderFromTheEnvironment) {
  TempDir tmp;
  writeFile(tmp.path(), "Mozaik.exe", "MZ");
  setEnv("KERFLOOM_MOZAIK_ROOT", "  " + tmp.utf8() + " ");
  auto found = Find();
  // Reset before the check, because a failed ASSERT leaves the test at once and the folder would
  // stay set for the tests after it.
  setEnv("KERFLOOM_MOZAIK_ROOT", "");
  ASSERT_OK(found);
  EXPECT_EQ(found->Root, tmp.utf8());
}

// Root may hold doubled or closing separators, as the find keeps it as written; they are removed
// when the jobs folder is derived from it.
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
  // The current job's name is stored with spaces around it and in lower case, and must still match
  // the folder Kitchen.
  fixture::writeInstall(tmp.path(), "7.1", "  kitchen ");
  auto jobs = tmp.path() / "Jobs";
  writeFile(jobs, "Kitchen/Room1.des", "", t0);  // current, though the oldest
  writeFile(jobs, "Bath/Room0.des", "", t0 + 5min);
  writeFile(jobs, "Bath/Room1.des", "", t0 + 1min);    // Room0 sets the time
  writeFile(jobs, "Attic/ROOM12.DES", "", t0 + 5min);  // same time as Bath: name order
  writeFile(jobs, "Attic/room3.des", "", t0);
  // Neither the longer extension nor a room in a subfolder counts. Both are newer than Attic's
  // real rooms, so taking either would also show as a modified time of t0 + 9min.
  writeFile(jobs, "Attic/Room1.desk", "", t0 + 9min);
  writeFile(jobs, "Attic/sub/Room4.des", "", t0 + 9min);
  // Room0 makes the folder a job and gives it a time but is not counted as a room: Only0 has 0
  // rooms, and Bath has 1 with two files.
  writeFile(jobs, "Only0/Room0.des", "", t0 + 2min);
  // The next three are no jobs: a room only in a subfolder, a folder named like a room file, and a
  // room file lying directly in Jobs.
  writeFile(jobs, "Deep/sub/Room1.des", "", t0);
  std::filesystem::create_directories(jobs / "DirRoom" / "Room1.des");
  writeFile(jobs, "Room1.des", "", t0);

  auto listed = Install{tmp.utf8()}.Jobs();
  ASSERT_OK(listed);
  struct Want {
    std::string name;
    int rooms;
    bool current;
    fixture::Seconds modified;
  };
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
  // A folder without room files is passed over, and a list with nothing in it is a success, unlike
  // the missing jobs folder below.
  std::filesystem::create_directories(tmp.path() / "Jobs" / "NotAJob");
  auto empty = Install{tmp.utf8()}.Jobs();
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());

  Install missing{tmp.utf8() + "/nowhere"};
  auto failed = missing.Jobs();
  ASSERT_ERROR(failed, test::startsWith("could not read the Mozaik jobs folder " + JobsDir(missing) + ": "));
  // The error keeps the underlying one as its cause, besides quoting it in the message.
  EXPECT_NE(failed.error().cause(), nullptr);
}

TEST(MozaikInstall, CurrentJobIsTheFirstNonEmptyLineAfterTheFirst) {
  struct Case {
    std::string mru;
    std::string current;
  };
  // The first line is skipped whatever it says, so a lone "Kitchen" gives nothing and "Kitchen"
  // followed by "Bath" gives Bath. A byte order mark, CR LF endings, blank lines and spaces around
  // the name must make no difference.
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
  // A version has to follow "Mozaik/ directly, start with a digit and run in digits and dots up to
  // a closing quote. A match that fails this does not end the search: abc is passed over for 12,
  // and .1 for 3.0., whose last dot is kept.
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
  // The instant is 00:00:01.5 UTC, so an offset of two hours shows it as 02:00:01.5+02:00, with
  // the fraction written without closing zeros.
  Job job{"Kitchen", "C:\\Mozaik\\Jobs\\Kitchen", Time{Nanoseconds(t0 + 1500ms), 2h}, 3, true};
  nlohmann::json j = job;
  EXPECT_EQ(j, nlohmann::json::parse(R"({"name": "Kitchen", "folder": "C:\\Mozaik\\Jobs\\Kitchen",
      "modified": "2025-03-14T02:00:01.5+02:00", "rooms": 3, "current": true})"));
}

}  // namespace
}  // namespace kl::mozaik
