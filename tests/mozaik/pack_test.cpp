/*
 * Packs job folders into ZIP archives in temporary folders and checks the result on two levels.
 * Through a Tree, which writes the files of a job and its data folder, Pack is run and its archive
 * read back with readZip, to compare names, their order, contents and entry headers. Below that,
 * packFiles gets a ready list of files, to check that the thread count leaves the bytes alone,
 * that progress adds up, and which error is reported. The name rules wanted and drawing are also
 * asked directly.
 */
#include "mozaik/pack.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "base/text.h"
#include "mozaik/zip_pack.h"
#include "support/mozaik/fixture.h"
#include "support/result.h"
#include "zip_reader.h"

namespace kl::mozaik {
namespace {

using fixture::TempDir;
using fixture::writeFile;
using testing::names;
using testing::readZip;

// 40 × 1024 × 1024 bytes, which is why the message for this limit says 40 MB and the one for a
// byte less says 39 MB.
constexpr std::int64_t pushLimit = 41'943'040;

// Bytes that deflate can hardly shrink, so the packed size stays close to the given size. The
// generator is seeded by the caller, so a test sees the same bytes on each run.
std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// A job folder with its install, written from a list of files.
struct Tree {
  TempDir tmp;
  // Built from tmp, so tmp has to stay declared above it: members are initialized in the order of
  // their declaration.
  Install install{tmp.utf8()};
  Job job;

  explicit Tree(std::string_view jobName, std::initializer_list<std::string_view> jobFiles,
                std::initializer_list<std::string_view> dataFiles = {}) {
    job.Name = std::string(jobName);
    job.Folder = pathToUtf8(tmp.path() / "Jobs" / pathFromUtf8(jobName));
    // The content names the file's path inside the job, so a test can tell when an entry carries
    // the bytes of another file. With an empty list nothing is written here, and the job folder is
    // not created.
    for (std::string_view f : jobFiles) writeFile(pathFromUtf8(job.Folder), f, "content of " + std::string(f));
    for (std::string_view f : dataFiles) writeFile(tmp.path() / "Data", f, "data");
  }
};

TEST(MozaikPack, EntriesForATableOfTrees) {
  struct Case {
    std::string name;
    std::string jobName;
    std::initializer_list<std::string_view> files;
    std::initializer_list<std::string_view> data;
    bool drawings;
    std::vector<std::string> entries;
  };
  // The expected order is by bytes, capitals before small letters: ROOM2.DES comes before b.des,
  // and c/Materials.DAT before c/deep. Data files follow the job's own whatever their names. The
  // literals outside ASCII are split because a hex escape takes in as many hex digits as follow,
  // so the c of "che" would become part of \xBC.
  const Case cases[] = {
      {"wanted files at any depth, in walk order",
       "Smith",
       {"b.des", "ROOM2.DES", "A/x.OPT", "c/deep/er/L-LabelStatus.xml", "c/Materials.DAT", "notes.txt", "Room1.bak",
        "pic.png", "Room1.des.txt"},
       {},
       true,
       {"Smith/A/x.OPT", "Smith/ROOM2.DES", "Smith/b.des", "Smith/c/Materials.DAT",
        "Smith/c/deep/er/L-LabelStatus.xml"}},
      {"backups folders at any depth are left out",
       "Smith",
       {"Room1.des", "Backups/Room1.des", "sub/BACKUPS/x/y.opt", "sub/backupsx/z.opt"},
       {},
       true,
       {"Smith/Room1.des", "Smith/sub/backupsx/z.opt"}},
      {"a job folder named backups is still packed", "backups", {"Room1.des"}, {}, true, {"backups/Room1.des"}},
      {"drawings on: only DXFs directly in Plans or Elevations",
       "J",
       {"Room1.des", "DXFs/Plans/Room1Plan.dxf", "DXFs/ELEVATIONS/e.DXF", "DXFs/Room1.dxf",
        "DXFs/Elevations/old/Room1Plan.dxf", "DXFs/Plans/notes.txt", "Plans/Room1Plan.dxf"},
       {},
       true,
       {"J/DXFs/ELEVATIONS/e.DXF", "J/DXFs/Plans/Room1Plan.dxf", "J/Room1.des"}},
      {"drawings off: no DXF", "J", {"Room1.des", "DXFs/Plans/Room1Plan.dxf"}, {}, false, {"J/Room1.des"}},
      {"data files after the job's, under their own spelling",
       "K",
       {"Room1.des"},
       {"Materials.DAT", "doors.dat", "Fonts.dat", "jobdata.db.old", "sub/pricing.dat"},
       true,
       {"K/Room1.des", "K/Data/Materials.DAT", "K/Data/doors.dat"}},
      {"names outside ASCII",
       "K\xC3\xBC"
       "che~1",
       {"R\xC3\xA4um.des"},
       {},
       true,
       {"K\xC3\xBC"
        "che~1/R\xC3\xA4um.des"}},
  };
  for (const Case& c : cases) {
    Tree tree(c.jobName, c.files, c.data);
    auto zip = tree.install.Pack(pushLimit, c.drawings, tree.job);
    ASSERT_OK(zip) << c.name;
    auto entries = readZip(*zip);
    EXPECT_EQ(names(entries), c.entries) << c.name;
    for (const auto& e : entries) {
      // Cuts the job's name off at the first slash: Smith/A/x.OPT gives A/x.OPT, and the content
      // must then be "content of A/x.OPT".
      std::string relative = e.name.substr(e.name.find('/') + 1);
      EXPECT_EQ(e.content, relative.starts_with("Data/") ? "data" : "content of " + relative) << e.name;
    }
  }
}

// A data file alone does not make a job worth pushing. Pictures, renders and files in a backups
// folder do not count as room files either, and a job folder that does not exist gets the same
// sentence as one without rooms.
TEST(MozaikPack, NothingWantedIsRefusedEvenWithData) {
  const std::string sentence =
      "the Mozaik job Smith holds no room files yet. Open it in Mozaik, add a room, save, then push again";
  Tree pictures("Smith", {"Pictures/Room Kitchen - Front.png", "Renders/x/y.png", "backups/Room1.des"},
                {"materials.dat", "jobdat.dat"});
  auto refused = pictures.install.Pack(pushLimit, true, pictures.job);
  ASSERT_ERROR(refused, sentence);

  Tree missing("Smith", {}, {"materials.dat"});
  auto gone = missing.install.Pack(pushLimit, true, missing.job);
  ASSERT_ERROR(gone, sentence);
}

TEST(MozaikPack, EntryHeaders) {
  Tree tree("Job", {"plain name.des", "tilde~.des", "caf\xC3\xA9.des", "brace}.des"});
  auto zip = tree.install.Pack(pushLimit, true, tree.job);
  ASSERT_OK(zip);
  for (const auto& e : readZip(*zip)) {
    // The tilde is plain ASCII, yet a name holding one is expected to be marked as UTF-8 like the
    // name with an accent. The closing brace, one code below the tilde, is the nearest character
    // that must not set the mark.
    bool utf8 = e.name.find_first_of("~\xC3") != std::string::npos;
    // Bit 3 (0x0008) says that sizes and checksum follow the data, bit 11 (0x0800) that the name
    // is UTF-8. Method 8 is deflate. With time and date at zero, the archive does not depend on
    // when the files were saved.
    EXPECT_EQ(e.flags, utf8 ? 0x0808 : 0x0008) << e.name;
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.time, 0);
    EXPECT_EQ(e.date, 0);
    EXPECT_EQ(e.extra, 0);
  }
}

TEST(MozaikPack, LargeFilesAreTheSameWhateverTheThreads) {
  TempDir tmp;
  // Past the size that is deflated whole, so it goes in primed pieces; `whole` is
  // deflated in one go.
  std::string big = noise(700'000, 1) + std::string(3'700'000, 'a') + noise(300'000, 2);
  std::string whole = noise(900'000, 6) + std::string(100'000, 'b');
  std::vector<PackFile> files = {
      {pathToUtf8(writeFile(tmp.path(), "big.des", big)), "J/big.des"},
      {pathToUtf8(writeFile(tmp.path(), "whole.des", whole)), "J/whole.des"},
      {pathToUtf8(writeFile(tmp.path(), "empty.des", "")), "J/empty.des"},
      {pathToUtf8(writeFile(tmp.path(), "exact.des", std::string(512 * 1024, 'x'))), "J/exact.des"},
      {pathToUtf8(writeFile(tmp.path(), "small.des", "small")), "J/small.des"},
  };
  Error over("over");
  auto one = packFiles(files, 1u << 30, over, 1);
  // A thread count of zero must be accepted and give the same archive as one thread.
  auto none = packFiles(files, 1u << 30, over, 0);
  std::vector<std::tuple<std::size_t, std::uint64_t, std::size_t, std::uint64_t>> told;
  // The callback appends to told without a lock, so this relies on packFiles not calling it from
  // two threads at once.
  auto many = packFiles(files, 1u << 30, over, 8,
                        [&](const PackCount& c) { told.emplace_back(c.filesDone, c.bytesDone, c.files, c.bytes); });
  ASSERT_TRUE(one && many && none);
  EXPECT_EQ(*one, *many);
  EXPECT_EQ(*one, *none);
  // The files and bytes packed are told piece by piece, up to all of them.
  const std::uint64_t all = big.size() + whole.size() + 512 * 1024 + 5;
  ASSERT_GT(told.size(), 5u);
  // Tuples compare from the left, so the count of finished files may not fall, nor the bytes while
  // that count stays the same.
  EXPECT_TRUE(std::ranges::is_sorted(told));
  // The last report must have both counts at their totals: 5 files and 4,700,000 + 1,000,000 +
  // 524,288 + 5 = 6,224,293 bytes.
  EXPECT_EQ(told.back(), std::tuple(size_t(5), all, size_t(5), all));
  auto entries = readZip(*one);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].content, big);
  EXPECT_EQ(entries[1].content, whole);
  EXPECT_EQ(entries[2].content, "");
  EXPECT_EQ(entries[3].content, std::string(512 * 1024, 'x'));
  EXPECT_EQ(entries[4].content, "small");
}

TEST(MozaikPack, LimitIsTheLargestArchiveAccepted) {
  Tree tree("Smith", {"Room1.des", "Room2.des"}, {"materials.dat"});
  writeFile(pathFromUtf8(tree.job.Folder), "Room3.des", noise(20'000, 3));
  auto full = tree.install.Pack(pushLimit, true, tree.job);
  ASSERT_OK(full);
  std::int64_t size = static_cast<std::int64_t>(full->size());

  // The limit itself is still allowed: the archive's exact size passes and gives the same bytes,
  // while one byte less is refused with the message made for that lower limit.
  auto exact = tree.install.Pack(size, true, tree.job);
  ASSERT_OK(exact);
  EXPECT_EQ(*exact, *full);
  auto over = tree.install.Pack(size - 1, true, tree.job);
  ASSERT_ERROR(over, tooLarge(tree.job, size - 1).message());

  EXPECT_EQ(tooLarge(tree.job, pushLimit).message(),
            "the Mozaik job Smith is larger than 40 MB packed, the most a push carries. Send this message to "
            "Kerfloom support with the job's name");
  EXPECT_NE(tooLarge(tree.job, pushLimit - 1).message().find(" 39 MB "), std::string::npos);
}

TEST(MozaikPack, StopsAtTheFirstFileThatCrossesTheLimit) {
  TempDir tmp;
  std::string missing = pathToUtf8(tmp.path() / "gone.des");
  std::vector<PackFile> files = {{pathToUtf8(writeFile(tmp.path(), "a.des", noise(50'000, 4))), "J/a.des"},
                                 {missing, "J/gone.des"}};
  // The noise of a.des packs to far more than 10,000 bytes, so the limit is crossed before the
  // missing file matters. The answer must be the limit's error even though another of the four
  // threads may meet the missing file first.
  auto early = packFiles(files, 10'000, Error("over the limit"), 4);
  ASSERT_ERROR(early, "over the limit");

  // Now a.des fits, so the unreadable file decides the error, and the message names its path.
  auto unread = packFiles(files, 1'000'000, Error("over the limit"), 4);
  ASSERT_ERROR(unread, "could not read " + missing + ". Close the job in Mozaik or save it, then push again");
}

#ifndef _WIN32
// Fed through a pipe, a file shows how much of it the packer read.
TEST(MozaikPack, AFileFarOverTheLimitIsNotReadToItsEnd) {
  TempDir tmp;
  std::string pipe = pathToUtf8(tmp.path() / "huge.des");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  constexpr size_t total = 64u << 20;
  std::atomic<size_t> written = 0;
  // Opening a pipe for writing waits until someone opens it for reading, so the writer needs a
  // thread of its own while packFiles reads on this one.
  std::thread writer([&] {
    sigset_t broken;
    // A signal from a failed write goes to the writing thread, so blocking it here is enough.
    // Unblocked, its default action would end the whole test program.
    sigemptyset(&broken);
    sigaddset(&broken, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &broken, nullptr);  // a closed reader gives EPIPE instead
    int fd = ::open(pipe.c_str(), O_WRONLY);
    // Deflate looks back at most 32 KiB, and the block is 64 KiB, so the stream does not shrink
    // and soon passes the 1 MiB limit.
    const std::string block = noise(64 * 1024, 5);  // repeats too far apart for deflate to find
    while (fd >= 0 && written<total&& ::write(fd, block.data(), block.size())> 0) written += block.size();
    if (fd >= 0) ::close(fd);
  });
  std::vector<PackFile> files = {{pipe, "J/huge.des"}};
  auto packed = packFiles(files, 1u << 20, Error("over the limit"), 4);
  writer.join();
  ASSERT_ERROR(packed, "over the limit");
  // Counts what entered the pipe, which can be more than the packer used. Half of the 64 MiB
  // leaves ample room for reading ahead beyond the limit.
  EXPECT_LT(written, total / 2);
}
#endif

TEST(MozaikPack, WantedAndDrawingNames) {
  // Upper and lower case are treated alike. The names refused below have a wrong or longer ending,
  // or, like "des", no dot before it.
  for (std::string_view name : {"Room1.des", "ROOM1.DES", "x.opt", "A.OPT", "Job-labelstatus.xml",
                                "JOB-LABELSTATUS.XML", "MachineS.dat", "jobdata.db"}) {
    EXPECT_TRUE(wanted(name)) << name;
  }
  for (std::string_view name : {"Room1.dxf", "labelstatus.xml.bak", "x.opt.tmp", "jobdata.dbx", "des"}) {
    EXPECT_FALSE(wanted(name)) << name;
  }
  // Paths are relative to the job folder and may use either slash. The file must lie directly in
  // Plans or Elevations, and DXFs must be the first folder, so x/DXFs/Plans/a.dxf is refused.
  for (std::string_view path : {"DXFs/Plans/a.dxf", "dxfs\\elevations\\B.DXF", "DXFS/PLANS/.dxf"}) {
    EXPECT_TRUE(drawing(path)) << path;
  }
  for (std::string_view path :
       {"DXFs/a.dxf", "DXFs/Plans/x/a.dxf", "x/DXFs/Plans/a.dxf", "DXFs/Sections/a.dxf", "DXFs/Plans/a.dwg"}) {
    EXPECT_FALSE(drawing(path)) << path;
  }
}

}  // namespace
}  // namespace kl::mozaik
