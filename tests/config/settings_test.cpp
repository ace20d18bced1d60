#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/file.h"
#include "base/system_error.h"
#include "config/config.h"
#include "config/log.h"
#include "support/app_data.h"
#include "support/result.h"
#include "support/unreadable_file.h"

namespace kl::config {
namespace {

using namespace std::chrono;

std::string fileText(const std::filesystem::path& path) { return readFile(path).value_or("<missing>"); }

Link sampleLink() {
  // The time is kept as a UTC instant with its offset. 09:26:53.5 local time at one hour ahead is
  // stored as 08:26:53.5 and written as "09:26:53.5+01:00", without trailing zeros in the
  // fraction.
  auto local = sys_days(year(2026) / 3 / 14) + hours(9) + minutes(26) + seconds(53) + milliseconds(500);
  return Link{"job-1", "J-1234", "Smith kitchen", Time{local - hours(1), hours(1)}};
}

TEST(Settings, FreshUserHasNothingSavedUntilTheFirstChange) {
  test::ScopedAppData appData;
  auto config = Config::Load();
  ASSERT_OK(config);
  EXPECT_EQ((*config)->path(), appData.settings() / "config.json");
  EXPECT_TRUE(std::filesystem::is_directory(appData.settings()));
  EXPECT_FALSE(std::filesystem::exists((*config)->path()));
  EXPECT_EQ((*config)->MozaikChoices(), MozaikOptions{});
  EXPECT_FALSE((*config)->LinkFor("mozaik:c:\\jobs\\a").has_value());
  Snapshot s = (*config)->Snapshot();
  EXPECT_EQ(s.APIBase + s.AppBase + s.TenantID + s.Account, "");

  ASSERT_TRUE((*config)->Unlink("nothing"));  // still saves
  EXPECT_EQ(fileText((*config)->path()),
            "{\n"
            "  \"api_base\": \"\",\n"
            "  \"app_base\": \"\",\n"
            "  \"tenant_id\": \"\",\n"
            "  \"key_protected\": \"\",\n"
            "  \"account\": \"\",\n"
            "  \"links\": {},\n"
            "  \"mozaik\": {}\n"
            "}");
}

TEST(Settings, FileTextAndRoundTrip) {
  test::ScopedAppData appData;
  std::filesystem::create_directories(appData.settings());
  ASSERT_TRUE(writeFile(appData.settings() / "config.json",
                        R"({"account":"Ana","tenant_id":"t-1","api_base":"https://api.kerfloom.example",)"
                        R"("app_base":"https://app.kerfloom.example","key_protected":"AQID","unknown":[1,2],)"
                        R"("links":null,"mozaik":null})"));
  auto config = Config::Load();
  ASSERT_OK(config);
  ASSERT_TRUE((*config)->SetLink("name:smith kitchen|1234", sampleLink()));
  ASSERT_TRUE((*config)->SetMozaikChoices({.NoDrawings = true, .Markup = "main"}));

  const std::string expected =
      "{\n"
      "  \"api_base\": \"https://api.kerfloom.example\",\n"
      "  \"app_base\": \"https://app.kerfloom.example\",\n"
      "  \"tenant_id\": \"t-1\",\n"
      "  \"key_protected\": \"AQID\",\n"
      "  \"account\": \"Ana\",\n"
      "  \"links\": {\n"
      "    \"name:smith kitchen|1234\": {\n"
      "      \"job_id\": \"job-1\",\n"
      "      \"reference\": \"J-1234\",\n"
      "      \"name\": \"Smith kitchen\",\n"
      "      \"pushed_at\": \"2026-03-14T09:26:53.5+01:00\"\n"
      "    }\n"
      "  },\n"
      "  \"mozaik\": {\n"
      "    \"no_drawings\": true,\n"
      "    \"markup\": \"main\"\n"
      "  }\n"
      "}";
  EXPECT_EQ(fileText((*config)->path()), expected);
  for (const auto& entry : std::filesystem::directory_iterator(appData.settings())) {
    EXPECT_EQ(entry.path().filename(), "config.json");  // no temporary file left behind
  }

  auto again = Config::Load();
  ASSERT_OK(again);
  EXPECT_EQ((*again)->LinkFor("name:smith kitchen|1234"), sampleLink());
  EXPECT_EQ((*again)->MozaikChoices(), (MozaikOptions{.NoDrawings = true, .Markup = "main"}));
  EXPECT_EQ((*again)->Snapshot().Account, "Ana");

  ASSERT_TRUE((*again)->SetMozaikChoices({}));
  ASSERT_TRUE((*again)->Unlink("name:smith kitchen|1234"));
  EXPECT_NE(fileText((*again)->path()).find("\"links\": {},\n  \"mozaik\": {}\n}"), std::string::npos);
}

TEST(Settings, NullMembersLeaveTheirDefaults) {
  test::ScopedAppData appData;
  std::filesystem::create_directories(appData.settings());
  ASSERT_TRUE(writeFile(appData.settings() / "config.json",
                        R"({"api_base":null,"links":{"a":null,"b":{"job_id":"j","pushed_at":null}},)"
                        R"("mozaik":{"markup":null,"no_viewer":true}})"));
  auto config = Config::Load();
  ASSERT_OK(config);
  EXPECT_EQ((*config)->LinkFor("a"), Link{});
  EXPECT_EQ((*config)->LinkFor("b")->JobID, "j");
  EXPECT_EQ((*config)->MozaikChoices(), MozaikOptions{.NoViewer = true});
}

TEST(Settings, DamagedFileStopsAndStaysAsItWas) {
  const char* damaged[] = {
      "{\"api_base\": 42}",
      "{\"links\": {\"k\": {\"pushed_at\": \"yesterday\"}}}",
      "{\"links\": []}",
      "{\"mozaik\": {\"no_drawings\": \"yes\"}}",
      "[1, 2]",
      "{\"api_base\": \"https://a\"",
      "",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    test::ScopedAppData appData;
    std::filesystem::create_directories(appData.settings());
    auto path = appData.settings() / "config.json";
    ASSERT_TRUE(writeFile(path, text));
    auto config = Config::Load();
    ASSERT_ERROR(config, test::startsWith("the saved connection at " + pathToUtf8(path) +
                                          " is damaged. Delete that file and connect again: "));
    EXPECT_EQ(fileText(path), text);
  }
}

TEST(Settings, EmptyAppDataGivesItsSentenceAndLogsNothing) {
  test::ScopedAppData appData;
  setEnv("APPDATA", "");
  auto config = Config::Load();
  ASSERT_ERROR(config,
               "Windows did not say where this user's application data lives (APPDATA is empty), so the connection "
               "cannot be saved. Sign out of Windows and back in, then try again");
  Log("nothing {}", 1);
  EXPECT_TRUE(std::filesystem::is_empty(appData.path()));
}

TEST(Settings, AFolderThatCannotBeMadeKeepsTheSystemsReason) {
  test::ScopedAppData appData;
  // A file where the program's folder should go.
  ASSERT_TRUE(writeFile(appData.path() / "blocked", "not a folder"));
  setEnv("APPDATA", pathToUtf8(appData.path() / "blocked"));
  auto config = Config::Load();
  auto folder = appData.path() / "blocked" / "Kerfloom" / "Push";
  ASSERT_ERROR(config,
               test::startsWith("could not make the folder " + pathToUtf8(folder) + " to save the connection in: "));
  EXPECT_NE(config.error().find<SystemError>(), nullptr) << "the cause is not the system's own";
}

TEST(Settings, FailedSaveKeepsThePreviousFileAndTheChangeForTheNextSave) {
  test::ScopedAppData appData;
  auto config = Config::Load();
  ASSERT_TRUE(config);
  ASSERT_TRUE((*config)->SetLink("a", sampleLink()));
  std::string before = fileText((*config)->path());
  // A folder where the temporary file must go makes the write fail.
  std::filesystem::create_directories((*config)->temporaryPath());
  auto saved = (*config)->SetLink("b", sampleLink());
  ASSERT_ERROR(saved, test::startsWith("could not save the job's link to " + pathToUtf8((*config)->path()) + ": "));
  EXPECT_EQ(fileText((*config)->path()), before);
  EXPECT_TRUE((*config)->LinkFor("b").has_value());  // the change stays in memory

  std::filesystem::remove((*config)->temporaryPath());
  ASSERT_TRUE((*config)->SetLink("c", sampleLink()));
  auto again = Config::Load();
  ASSERT_TRUE(again);
  for (const char* key : {"a", "b", "c"}) EXPECT_TRUE((*again)->LinkFor(key).has_value()) << key;
}

// A read that fails, while a scanner or a backup holds the file without sharing it, is
// not taken for "no file" nor for "unchanged": the copy stays as it was and reads the
// file again at its next look.
TEST(Settings, AFileThatCannotBeReadIsReadAgainAtTheNextLook) {
  test::ScopedAppData appData;
  auto reader = Config::Load(), writer = Config::Load();
  ASSERT_TRUE(reader && writer);
  ASSERT_OK((*writer)->SetLink("one", sampleLink()));
  // Saved long enough ago that an unchanged stamp stands for unchanged text.
  auto path = (*writer)->path();
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - hours(1));
  for (bool seen : {false, true}) {
    {
      test::UnreadableFile held(path);
      ASSERT_TRUE(held.holds());
      EXPECT_EQ((*reader)->LinkFor("one").has_value(), seen) << seen;
    }
    EXPECT_EQ((*reader)->LinkFor("one"), sampleLink()) << seen;
  }
}

// Two of the program's processes on one settings folder.
TEST(Settings, CopiesOnOneFolderNeverUndoEachOther) {
  test::ScopedAppData appData;
  // Both are loaded before the file exists, so whatever b reports later must come from looking at
  // the disk again.
  auto a = Config::Load(), b = Config::Load();
  ASSERT_TRUE(a && b);
  std::filesystem::create_directories(appData.settings());
  ASSERT_TRUE(writeFile((*a)->path(), R"({"api_base":"https://api.test","tenant_id":"t","key_protected":"AQID"})"));
  EXPECT_TRUE((*b)->Connected());  // b takes what another copy saved

  ASSERT_TRUE((*a)->SetLink("one", sampleLink()));
  EXPECT_EQ((*b)->LinkFor("one"), sampleLink());
  ASSERT_TRUE((*a)->Disconnect());
  // b has not looked at the file since a disconnected. If it saved what it remembers, the key and
  // the link would come back, so a save has to take in the file's present state before it applies
  // its own change.
  ASSERT_TRUE((*b)->SetMozaikChoices({.NoRenders = true}));
  EXPECT_FALSE((*b)->Connected());
  EXPECT_FALSE((*b)->LinkFor("one"));
  auto saved = nlohmann::json::parse(fileText((*a)->path()));
  EXPECT_EQ(saved["key_protected"], "");
  EXPECT_EQ(saved["mozaik"], nlohmann::json({{"no_renders", true}}));

  // Quick changes that leave the file as long as before are seen all the same.
  for (const char* markup : {"main", "none", "main", "none"}) {
    // Both words have four letters, so the size never changes, and saves this close together may
    // carry the same file time. Size and time alone would miss them.
    ASSERT_TRUE((*a)->SetMozaikChoices({.Markup = markup}));
    EXPECT_EQ((*b)->MozaikChoices().Markup, markup);
  }

  // A file left alone for a while is known by its size and time; a save after that,
  // of the same size again, is seen all the same.
  std::filesystem::last_write_time((*a)->path(), std::filesystem::file_time_type::clock::now() - hours(1));
  // The first read sees a new time and takes the file in again. The second finds nothing changed,
  // which is the state the next save has to break through.
  EXPECT_EQ((*b)->MozaikChoices().Markup, "none");
  EXPECT_EQ((*b)->MozaikChoices().Markup, "none");
  ASSERT_TRUE((*a)->SetMozaikChoices({.Markup = "main"}));
  EXPECT_EQ((*b)->MozaikChoices().Markup, "main");
  // Also when that save carries the old time, as a file server's slow clock or a rename
  // held up after the write gives it.
  auto settledTime = std::filesystem::file_time_type::clock::now() - hours(1);
  std::filesystem::last_write_time((*a)->path(), settledTime);
  EXPECT_EQ((*b)->MozaikChoices().Markup, "main");
  ASSERT_TRUE((*a)->SetMozaikChoices({.Markup = "none"}));
  // Size and time are now the same as before the save, so b needs some other sign that the file
  // was replaced.
  std::filesystem::last_write_time((*a)->path(), settledTime);
  EXPECT_EQ((*b)->MozaikChoices().Markup, "none");

  // Saves at once from both, each a link of its own: every one succeeds and stays.
  std::vector<std::thread> threads;
  // Atomic because all the threads count into it. A fatal assertion inside a thread would only
  // leave that thread's function.
  std::atomic<int> failed = 0;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      // Even threads share a and odd ones share b, so this tests threads within one object as well
      // as two objects on one file.
      Config& config = t % 2 == 0 ? **a : **b;
      for (int i = 0; i < 20; ++i) {
        if (!config.SetLink(fmt::format("{}-{}", t, i), sampleLink())) ++failed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed, 0);
  auto links = nlohmann::json::parse(fileText((*a)->path()))["links"];
  // Six threads with twenty links each make 120. The link "one" went with the disconnect, so a
  // smaller count means that a save overwrote another's link.
  EXPECT_EQ(links.size(), 120u);
}

// The page's state polls look at the file at most every kLookEvery, each answer
// between from what this copy has. Of the polls that find a look due, the first is
// sent to make it and the others are answered meanwhile.
TEST(Settings, PollsLookAtTheFileOnceInAWhile) {
  using namespace std::chrono_literals;
  test::ScopedAppData appData;
  auto writer = Config::Load(), reader = Config::Load();
  ASSERT_TRUE(writer && reader);
  auto links = [&](std::chrono::steady_clock::time_point now) {
    std::optional<std::vector<std::string>> keys;
    (*reader)->ReadNow(now, [&](const Settings& s) {
      keys.emplace();
      for (const auto& [key, _] : s.Links) keys->push_back(key);
    });
    return keys;
  };
  using Keys = std::vector<std::string>;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE((*writer)->SetLink("one", sampleLink()));
  EXPECT_EQ(links(start), std::nullopt);
  EXPECT_EQ(links(start), Keys{});
  (*reader)->LookForState(start);
  EXPECT_EQ(links(start), Keys{"one"});

  ASSERT_TRUE((*writer)->SetLink("two", sampleLink()));
  (*reader)->LookForState(start + kLookEvery - 1ms);
  EXPECT_EQ(links(start + kLookEvery - 1ms), Keys{"one"});
  EXPECT_EQ(links(start + kLookEvery), std::nullopt);
  EXPECT_EQ(links(start + kLookEvery), Keys{"one"});
  (*reader)->LookForState(start + kLookEvery);
  EXPECT_EQ(links(start + kLookEvery), (Keys{"one", "two"}));
}

// A page's state polls read the file while another copy saves: on Windows a file that
// is open when it is replaced makes the replace fail, so no read may hold it then.
TEST(Settings, SavesNeverFailWhileOtherCopiesRead) {
  test::ScopedAppData appData;
  auto writer = Config::Load(), reader = Config::Load();
  ASSERT_TRUE(writer && reader);
  ASSERT_TRUE((*writer)->SetLink("first", sampleLink()));
  std::atomic<bool> saving = true;
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      // One reader as the state's poll reads, the others as every other look does, in
      // this copy and in the writer's own.
      Config& config = t == 2 ? **writer : **reader;
      while (saving) {
        if (t == 0) {
          auto now = std::chrono::steady_clock::now();
          if (!config.ReadNow(now, [](const Settings&) {})) config.LookForState(now);
        } else {
          config.LinkFor("first");
        }
      }
    });
  }
  std::vector<std::string> failures;
  for (int i = 0; i < 100; ++i) {
    if (auto saved = (*writer)->SetMozaikChoices({.Markup = i % 2 ? "main" : "none"}); !saved) {
      failures.push_back(saved.error().message());
    }
  }
  saving = false;
  for (auto& thread : readers) thread.join();
  EXPECT_EQ(failures.size(), 0u) << failures.front();
  EXPECT_EQ((*reader)->MozaikChoices().Markup, "main");
}

TEST(Log, AnErrorKeepsItsCauses) {
  test::ScopedAppData appData;
  Error refused("Could not reach Kerfloom.", wrap(Error("connection reset"), "sending the push"));
  Log("request failed (400): {}", refused);
  Log("{} and {}", wrap(Error("denied"), "could not save"), 7);
  std::string log = fileText(appData.settings() / "push.log");
  EXPECT_NE(log.find(" request failed (400): Could not reach Kerfloom.: sending the push: connection reset\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" could not save: denied and 7\r\n"), std::string::npos) << log;
}

TEST(Log, LinesAndRotation) {
  test::ScopedAppData appData;
  auto path = appData.settings() / "push.log";
  Log("stopped: {}", Error("no key"));
  std::string first = fileText(path);
  ASSERT_TRUE(first.ends_with(" stopped: no key\r\n")) << first;
  // The time runs up to the first space, so it must not contain one itself.
  EXPECT_TRUE(parseRFC3339(first.substr(0, first.find(' '))).has_value());

  // The size is checked before the line is written. At exactly 1048576 bytes the line is still
  // appended, and one byte more starts a new file, so a log can end up longer than the limit by
  // its last line.
  for (size_t size : {size_t{1'048'576}, size_t{1'048'577}}) {
    ASSERT_TRUE(writeFile(path, std::string(size, 'x')));
    Log("line {}", size);
    std::string text = fileText(path);
    if (size == 1'048'576) {
      EXPECT_TRUE(text.starts_with(std::string(size, 'x')));  // appended to
      EXPECT_TRUE(text.ends_with(" line 1048576\r\n"));
    } else {
      EXPECT_TRUE(text.ends_with(" line 1048577\r\n"));
      // A line is far shorter than this, while the old content would be over a million characters.
      EXPECT_LT(text.size(), 100u);  // begun afresh: the new line is its first
    }
  }
}

}  // namespace
}  // namespace kl::config
