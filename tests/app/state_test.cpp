/*
 * Checks the state the app shows its page: which job was read, under what link key, with what
 * error, and how all of it is written as JSON. Most tests set the harness's installs, report or
 * Mozaik folder, refresh, and compare the state that follows. State may wait for the settings,
 * while StateNow answers at once or gives nothing, and the threaded tests hold a share or the
 * settings lock to show that neither a hanging look nor a slow save blocks the rest.
 */
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/records.h"
#include "app/sentence.h"
#include "base/file.h"
#include "base/version.h"
#include "config/settings_lock.h"
#include "mozaik_harness.h"
#include "support/app/harness.h"
#include "support/app/reports.h"
#include "support/cv/hanging_share.h"
#include "support/mozaik/fixture.h"
#include "support/result.h"

namespace kl::app {
namespace {

using test::AppHarness;
using test::report;

// Blanks at the ends go, the first letter is raised even when it is not ASCII, as in éclair, and a
// full stop is added unless one is there. Blank text falls back to a fixed sentence.
TEST(Sentence, MakesAClauseASentence) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"could not read the key: access denied", "Could not read the key: access denied."},
      {"  Type a name for the new job.\n", "Type a name for the new job."},
      {"", "Something went wrong reading Cabinet Vision."},
      {" \t ", "Something went wrong reading Cabinet Vision."},
      {"éclair missing", "Éclair missing."},
  };
  for (const Case& c : cases) EXPECT_EQ(sentence(Error(c.in)), c.want) << c.in;
}

// A job name of DEFAULT gives way to the file's name without its extension, Kitchen 12, and a
// number that reads Job counts as none. A path to a folder or to a missing file is not taken as
// the job file. Values that are not text, such as 12 or null, are treated as absent. The key is
// the file's path in lower case when there is a file, and otherwise the name and number in lower
// case with a bar between them.
TEST(CabinetVisionJob, NameNumberFileAndKey) {
  test::TempDir dir;
  std::string file = pathToUtf8(dir.path() / "Kitchen 12.cvj");
  std::ofstream(pathFromUtf8(file)) << "cvj";
  std::string folder = pathToUtf8(dir.path());
  struct Case {
    cv::Report report;
    std::string name, number, file, key;
  } cases[] = {
      {report(3, {{"Job Name", "DEFAULT"}, {"Job Number", " 1042 "}, {"CVJFile", " " + file + " "}}), "Kitchen 12",
       "1042", file, "file:" + toLower(file)},
      {report(3, {{"Job Name", "Kitchen"}, {"Job Number", "Job"}, {"CVJFile", folder}}), "Kitchen", "", "",
       "name:kitchen|"},
      {report(3, {{"Job Name", "Smith BATH"}, {"Job Number", "J-7"}, {"CVJFile", folder + "/missing.cvj"}}),
       "Smith BATH", "J-7", "", "name:smith bath|j-7"},
      {report(3, {{"Job Name", 12}, {"Job Number", nullptr}}), "Job with no name", "", "", "name:job with no name|"},
      {report(3), "Job with no name", "", "", "name:job with no name|"},
  };
  for (Case& c : cases) {
    AppHarness h;
    h.report = c.report;
    State s = h.refresh();
    ASSERT_TRUE(s.job) << c.name;
    EXPECT_EQ(s.job->name, c.name);
    EXPECT_EQ(s.job->number, c.number);
    EXPECT_EQ(s.job->file, c.file);
    // The parts make it a job: even the report with no fields at all yields one, while reports
    // with zero parts yield a read error.
    EXPECT_EQ(s.job->parts, 3);
    EXPECT_EQ(jobKey(*s.job), c.key);
    EXPECT_EQ(s.read_error, "");
    EXPECT_EQ(s.program, "Cabinet Vision 2024");
  }
}

// When the search for installs fails, the good report beside it does not count. A report without
// parts gives one of three messages: with a job file the job is named after it, Bath from
// Bath.cvj; with only a job name the advice is to add cabinets or open another job; with neither,
// Cabinet Vision has not reported yet.
TEST(CabinetVisionJob, ReadErrors) {
  struct Case {
    Result<std::vector<cv::Install>> installs;
    Result<cv::Report> report;
    std::string program, readError;
  } cases[] = {
      {fail("Cabinet Vision is not installed on this PC (no release found under SOFTWARE)"), report(1), "",
       "Cabinet Vision is not installed on this PC (no release found under SOFTWARE)."},
      {std::vector<cv::Install>{{"2024", "24", "x"}}, fail("could not list the Cabinet Vision databases: gone"),
       "Cabinet Vision 2024", "Could not list the Cabinet Vision databases: gone."},
      {std::vector<cv::Install>{{"2024", "24", "x"}}, report(0, {{"CVJFile", "C:\\Jobs\\Bath.cvj"}}),
       "Cabinet Vision 2024",
       "The job open in Cabinet Vision, Bath, has no cabinets in it, so there is nothing to push. Open the job you "
       "mean to send, then press Push to Kerfloom again."},
      {std::vector<cv::Install>{{"2024", "24", "x"}}, report(0, {{"Job Name", "Bath"}}), "Cabinet Vision 2024",
       "The job open in Cabinet Vision has no cabinets in it, so there is nothing to push. Add cabinets or open the "
       "job you mean to send, then press Push to Kerfloom again."},
      {std::vector<cv::Install>{{"2024", "24", "x"}}, report(0), "Cabinet Vision 2024",
       "Cabinet Vision has not reported on a job yet. Open a job, go to its Reports tab, then press Push to Kerfloom "
       "again."},
  };
  for (Case& c : cases) {
    AppHarness h;
    h.installs = c.installs;
    h.report = c.report;
    State s = h.refresh();
    EXPECT_FALSE(s.job);
    EXPECT_EQ(s.program, c.program);
    EXPECT_EQ(s.read_error, c.readError);
  }
}

TEST(CabinetVisionJob, RefreshStartsClean) {
  AppHarness h;
  h.report = report(2, {{"Job Name", "Kitchen"}});
  h.report->Driver = "SQL Server";
  ASSERT_TRUE(h.refresh().job);
  // The second read fails after a good one. The job from the first must not linger in the state,
  // though the log keeps a line for both reads.
  h.report = fail("the database went away");
  State s = h.refresh();
  EXPECT_FALSE(s.job);
  EXPECT_EQ(s.read_error, "The database went away.");
  auto log = readFile(h.appData.settings() / "push.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("read reports of Cabinet Vision 2024 ((localdb)\\CV 2024): the database went away\r\n"),
            std::string::npos);
  EXPECT_NE(log->find("read reports of Cabinet Vision 2024 through \"SQL Server\": 2 parts, 0 cabinets\r\n"),
            std::string::npos);
}

TEST(CabinetVisionJob, ARefreshItsPageGaveUpOnKeepsTheEarlierRead) {
  AppHarness h;
  h.report = report(2, {{"Job Name", "Kitchen"}});
  ASSERT_TRUE(h.refresh().job);
  // The page reloads while the report is read: its request's context ends the read.
  Context gone = Context::background().withCancel();
  gone.cancel();
  // The report fails with the context's own error, as a read under that context would. Cancelled
  // leaves the earlier job and no error; the expired one below replaces the job with an error.
  h.report = fail(*gone.err());
  h.app->Refresh(gone);
  State s = h.app->State();
  ASSERT_TRUE(s.job);
  EXPECT_EQ(s.job->name, "Kitchen");
  EXPECT_EQ(s.read_error, "");

  // A read that runs out of time is the database's fault and is shown.
  Context late = Context::background().withTimeout(std::chrono::seconds(0));
  h.report = fail(*late.err());
  h.app->Refresh(late);
  s = h.app->State();
  EXPECT_FALSE(s.job);
  EXPECT_NE(s.read_error, "");
}

// A Cabinet Vision job file on a share that drops: only a file that is plainly not
// there loses its link key; one whose share fails or does not answer keeps it.
TEST(CabinetVisionJob, JobFileOnAShareThatDrops) {
  using namespace std::chrono_literals;
  // Nothing has to exist at this path, since each case puts its own function in place of the look.
  const std::string file = "\\\\nas\\jobs\\Kitchen.cvj";
  const std::string fileKey = "file:" + toLower(file);
  test::HangingShare hanging;
  struct Case {
    const char* name;
    cv::JobFileLook look;
    std::string file, key;
  } cases[] = {
      {"there", [](const std::string&) -> Result<bool> { return true; }, file, fileKey},
      {"plainly absent", [](const std::string&) -> Result<bool> { return false; }, "", "name:kitchen|j-7"},
      {"unreachable", [](const std::string&) -> Result<bool> { return fail("The network path was not found"); }, file,
       fileKey},
      {"does not answer", hanging.look(), file, fileKey},
  };
  for (Case& c : cases) {
    AppHarness h(50ms);
    *h.lookAtJobFile = c.look;
    h.report = report(3, {{"Job Name", "Kitchen"}, {"Job Number", "J-7"}, {"CVJFile", file}});
    // The link is saved under the file key before the refresh, so it shows in the state only if
    // the job still has that key. The plainly absent file moves the job to its name key, where no
    // link is saved.
    ASSERT_TRUE(h.app->settings().SetLink(fileKey, config::Link{"sj", "J-1", "Kitchen job", {}}));
    State s = h.refresh();
    ASSERT_TRUE(s.job) << c.name;
    EXPECT_EQ(s.job->file, c.file) << c.name;
    EXPECT_EQ(jobKey(*s.job), c.key) << c.name;
    EXPECT_EQ(s.link.has_value(), c.key == fileKey) << c.name;
  }
}

// The look at the job file runs without the App's lock and the settings' own: while
// it waits on a share that hangs, states are built and the settings saved.
TEST(CabinetVisionJob, HangingShareHoldsUpNoStateAndNoSave) {
  AppHarness h;
  test::HangingShare share;
  *h.lookAtJobFile = share.look();
  h.report = report(2, {{"Job Name", "Kitchen"}, {"CVJFile", "\\\\nas\\jobs\\Kitchen.cvj"}});
  auto refresh = std::async(std::launch::async, [&] { h.app->Refresh(Context::background()); });
  // The look must have begun before the state and the save are started; otherwise both could
  // finish before anything hangs and the test would prove nothing.
  ASSERT_TRUE(share.looking(std::chrono::seconds(10)));

  auto state = std::async(std::launch::async, [&] { return h.app->State(); });
  auto save = std::async(std::launch::async, [&] { return h.app->SetMozaikChoices(true, false, true, "main"); });
  ASSERT_EQ(state.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(save.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The job's name is already there while its file is still being looked at, so a slow share does
  // not hide the job.
  EXPECT_EQ(state.get().job->name, "Kitchen");
  EXPECT_TRUE(save.get());
  share.release();
  refresh.get();
  auto now = h.app->StateNow();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->job->file, "\\\\nas\\jobs\\Kitchen.cvj");
}

// The states show what another of the program's processes saved: the one that finds
// the file due a look is not answered at once but built where the look may wait, and
// the states after it are answered at once with what it saw.
TEST(StateNow, ShowsWhatAnotherCopySaved) {
  MozaikHarness h;
  // A second Config loaded from the same settings plays the other process: what it saves reaches
  // the app only through the file.
  auto other = config::Config::Load();
  ASSERT_TRUE(other);
  ASSERT_TRUE(
      (*other)->Connect(h.protection, "https://api.kerfloom.test", "https://app.kerfloom.test", "t", "key", "Dana"));
  // This tests whether StateNow returned a state, not whether the app is connected: nothing comes
  // back because the file is due a look. The State call after it takes that look, and the next
  // StateNow can answer from it.
  EXPECT_FALSE(h.app->StateNow());
  EXPECT_TRUE(h.app->State().connected);
  auto connected = h.app->StateNow();
  ASSERT_TRUE(connected);
  EXPECT_TRUE(connected->connected);
  EXPECT_EQ(connected->account, "Dana");
  ASSERT_TRUE((*other)->Disconnect());
  // The polls look at the file at most this often.
  std::this_thread::sleep_for(config::kLookEvery);
  EXPECT_FALSE(h.app->StateNow());
  EXPECT_FALSE(h.app->State().connected);
  auto gone = h.app->StateNow();
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->connected);
}

// The serving thread asks for states while other processes' slow saves hold the
// settings one after the other and a worker builds states that wait for them: each is
// answered at once, with a state or with nothing, and never waits behind the settings.
TEST(StateNow, IsAnsweredAtOnceWhileASaveHoldsTheSettings) {
  using namespace std::chrono_literals;
  MozaikHarness h;
  h.app->PickMozaik(h.folder("Kitchen"));
  h.app->Refresh(Context::background());
  std::atomic<bool> saving = true;
  auto saves = std::async(std::launch::async, [&] {
    for (int i = 0; i < 15; ++i) {
      {
        // The lock is held for 100 ms inside its own block and freed before the short pause, so
        // over fifteen rounds the settings are taken nearly without a break for about a second and
        // a half.
        auto held = config::SettingsLock::Take(h.app->settings().path().parent_path());
        std::this_thread::sleep_for(100ms);
      }
      std::this_thread::sleep_for(200us);
    }
    saving = false;
  });
  auto states = std::async(std::launch::async, [&] {
    while (saving) (void)h.app->State();
  });
  std::chrono::steady_clock::duration longest{};
  int answered = 0;
  while (saving) {
    auto start = std::chrono::steady_clock::now();
    answered += h.app->StateNow().has_value();
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
  }
  saves.get();
  states.get();
  // Each hold lasts 100 ms, so a call that waited behind one after the other would pass this
  // limit. The number answered is only printed, since giving nothing is allowed too.
  EXPECT_LT(longest, 200ms) << answered << " answered";
}

TEST(MozaikJob, PickedByFolderOnly) {
  MozaikHarness h;
  State none = h.refresh();
  EXPECT_FALSE(none.job);
  EXPECT_EQ(none.program, "Mozaik");
  EXPECT_EQ(none.read_error,
            "Open a job in Mozaik, then press Push to Kerfloom in the upper right of Mozaik's window.");

  // The pick is in capitals and the job comes back with the folder's own spelling, so the match
  // ignores case and the state takes its path from the disk.
  h.app->PickMozaik(toUpper(h.folder("Kitchen")));
  State s = h.refresh();
  ASSERT_TRUE(s.job);
  EXPECT_EQ(s.job->name, "Kitchen");
  EXPECT_EQ(s.job->file, h.folder("Kitchen"));
  EXPECT_EQ(s.job->rooms, 2);
  EXPECT_EQ(s.job->number, "");
  EXPECT_EQ(s.job->optimized, false);
  EXPECT_EQ(s.read_error, "");
}

TEST(MozaikJob, ReadErrors) {
  {
    MozaikHarness h;
    // Jobs is removed and made again so that it exists but is empty, which has a message of its
    // own.
    std::filesystem::remove_all(h.root.path() / "Jobs");
    std::filesystem::create_directories(h.root.path() / "Jobs");
    h.app->PickMozaik(h.folder("Kitchen"));
    EXPECT_EQ(h.refresh().read_error,
              fmt::format("There are no jobs in {} yet. Save a job in Mozaik, then open Push to Kerfloom again.",
                          pathToUtf8(h.root.path() / "Jobs")));
  }
  {
    AppHarness h;
    mozaik::fixture::TempDir empty;
    test::ScopedEnv env("KERFLOOM_MOZAIK_ROOT", empty.utf8());
    // This harness starts with Cabinet Vision as its source, so it has to be switched before the
    // refresh looks for Mozaik.
    h.app->SetSource(Source::mozaik);
    State s = h.refresh();
    EXPECT_FALSE(s.job);
    EXPECT_TRUE(s.read_error.starts_with("Mozaik was not found on this PC.")) << s.read_error;
  }
}

TEST(MozaikJob, ExportCountsFollowTheChoices) {
  MozaikHarness h(30, 25);
  h.app->PickMozaik(h.folder("Kitchen"));
  State s = h.refresh();
  ASSERT_TRUE(s.job && s.job->exports);
  EXPECT_EQ(s.job->exports->viewer, 30);
  EXPECT_EQ(s.job->exports->renders, 25);
  // There are 30 viewer pictures and 25 renders, 55 in all, and the limit of 40 cuts what is sent.
  EXPECT_EQ(s.job->exports->sending, 40);
  EXPECT_EQ(s.job->exports->most, 40);
  EXPECT_EQ(s.job->pictures, 40);
  EXPECT_EQ(s.job->exports->markup, "all");

  ASSERT_TRUE(h.app->SetMozaikChoices(true, true, false, "none"));
  // No refresh is needed: the choices are applied when the state is built. With renders off, 30
  // are sent, below the limit, while the 25 renders found are still counted.
  s = h.app->State();
  EXPECT_EQ(s.job->exports->sending, 30);
  EXPECT_EQ(s.job->exports->renders, 25);
  EXPECT_FALSE(s.job->exports->send_renders);
  EXPECT_EQ(s.job->exports->markup, "none");
}

TEST(MozaikChoices, MarkupIsOneOfThree) {
  AppHarness h;
  auto refused = h.app->SetMozaikChoices(true, true, true, "All");
  ASSERT_ERROR(refused, "Choose how much of the dimensioning the drawings keep.");
  // Capitals matter, so All was refused above. Saving main first means the save of all that
  // follows has something to replace.
  ASSERT_TRUE(h.app->SetMozaikChoices(false, true, true, "main"));
  ASSERT_TRUE(h.app->SetMozaikChoices(false, true, true, "all"));
  config::MozaikOptions saved = h.app->settings().MozaikChoices();
  EXPECT_EQ(saved.Markup, "");
  // The settings keep what is turned off, the reverse of the flags passed in: false for drawings
  // is saved as NoDrawings.
  EXPECT_TRUE(saved.NoDrawings);
  EXPECT_FALSE(saved.NoViewer);
}

// The state's text, with the members of each record in order.
std::string jobText(const CVJob& job) {
  State s;
  s.job = job;
  // ordered_json keeps the members as they were written; the plain json type sorts them by name
  // and would hide a change of order.
  return nlohmann::ordered_json::parse(stateText(s))["job"].dump();
}

TEST(StateJson, MembersInOrderWithNulls) {
  AppHarness h;
  h.installs = fail("no Cabinet Vision");
  State s = h.refresh();
  EXPECT_EQ(stateText(s), R"({"version":")" + std::string(kVersion) +
                              R"(","connected":false,"account":"","source":"cabinet-vision","program":"",)"
                              R"("job":null,"link":null,"read_error":"No Cabinet Vision.","installed":null})");
  h.app->JustInstalled = {"2023", "2024", "Mozaik"};
  EXPECT_EQ(nlohmann::json::parse(stateText(h.app->State()))["installed"].dump(), R"(["2023","2024","Mozaik"])");

  CVJob cabinetVisionJob;
  cabinetVisionJob.name = "Kitchen";
  cabinetVisionJob.parts = 3;
  EXPECT_EQ(jobText(cabinetVisionJob),
            R"({"name":"Kitchen","number":"","file":"","rooms":0,"cabinets":0,"parts":3,"doors":0,"drawers":0,)"
            R"("tops":0,"optimized":null,"pictures":0,"export":null})");

  // An Export starts with its send flags on, which is why they read true below without being set
  // here.
  Export e;
  e.markup = "all";
  e.viewer = e.sending = 1;
  e.most = 40;
  CVJob mozaikJob;
  mozaikJob.name = "K";
  mozaikJob.file = "C:\\Mozaik\\Jobs\\K";
  mozaikJob.rooms = 2;
  mozaikJob.optimized = true;
  mozaikJob.pictures = 1;
  mozaikJob.exports = e;
  EXPECT_EQ(jobText(mozaikJob),
            R"({"name":"K","number":"","file":"C:\\Mozaik\\Jobs\\K","rooms":2,"cabinets":0,"parts":0,"doors":0,)"
            R"("drawers":0,"tops":0,"optimized":true,"pictures":1,"export":{"drawings":{"plans":0,"elevations":0,)"
            R"("rooms":0,"changed":0,"exported":null},"send_drawings":true,"markup":"all","viewer":1,)"
            R"("send_viewer":true,"renders":0,"send_renders":true,"sending":1,"most":40}})");
}

// Whatever a job's name or a read error holds, the state stays JSON that reads back
// as the text; bytes that are not UTF-8 read back as U+FFFD.
TEST(StateJson, AnyTextReadsBackAsItWas) {
  const std::string bad = "\xEF\xBF\xBD";
  // The text with a nul is built with its length, 11, because a plain literal would end at the
  // nul. Bytes that are not UTF-8 are replaced one by one: the two bytes of a cut character give
  // two marks, and the three stray bytes give three.
  struct Case {
    std::string text;
    std::string readBack;
  } cases[] = {
      {"Smith \"Kitchen\" \\ rev. 2", "Smith \"Kitchen\" \\ rev. 2"},
      {"tab\tline\nfeed\r\b\f", "tab\tline\nfeed\r\b\f"},
      {std::string("nul\0\x01\x1f\x7f end", 11), std::string("nul\0\x01\x1f\x7f end", 11)},
      {"Küche Ørsted 厨房 🪚", "Küche Ørsted 厨房 🪚"},
      {"cut \xE2\x82", "cut " + bad + bad},
      {"\xFF\xC0\x80 lone", bad + bad + bad + " lone"},
      {"", ""},
  };
  for (const auto& c : cases) {
    State s;
    s.account = c.text;
    s.read_error = c.text;
    s.installed = {c.text};
    CVJob job;
    job.name = c.text;
    Export e;
    e.markup = c.text;
    job.exports = e;
    s.job = job;
    s.link = config::Link{c.text, c.text, c.text, Time{}};
    std::string text = stateText(s);
    // Exceptions are turned off, so bad JSON comes back as discarded and the message can show the
    // text.
    auto j = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << text;
    for (const auto& read : {j["account"], j["read_error"], j["installed"][0], j["job"]["name"],
                             j["job"]["export"]["markup"], j["link"]["name"]}) {
      EXPECT_EQ(read.get<std::string>(), c.readBack) << text;
    }
  }
}

TEST(StateJson, MatchAndPushedMembersInOrder) {
  Match m{{"j1", "J-1", "Smith", "design", std::nullopt, {"Austin", "TX"}}, "number"};
  EXPECT_EQ(toJson(m).dump(), R"({"id":"j1","reference":"J-1","name":"Smith","stage":"design","status":null,)"
                              R"("address":{"city":"Austin","state":"TX"},"why":"number"})");
  m.job.Status = api::JobStatus{"Open"};
  m.why = "";
  EXPECT_EQ(toJson(m)["status"].dump(), R"({"name":"Open"})");
  EXPECT_EQ(toJson(m)["why"], "");

  // The quarter second and the +01:00 offset must survive parsing and writing; the time is not
  // turned into UTC.
  auto at = parseRFC3339("2025-03-14T09:26:53.25+01:00");
  ASSERT_TRUE(at);
  // The values go by position: 12 parts, 3 sheets, 40 rows, 5 pictures, 2 drawings, then whether
  // the file was sent. A member added in between would shift them. link_error is left out and
  // takes its default.
  Pushed p{{"j1", "J-1", "Smith", *at}, 12, 3, 40, 5, 2, true, "https://k.test/jobs/j1?import=i"};
  EXPECT_EQ(toJson(p).dump(),
            R"({"job":{"job_id":"j1","reference":"J-1","name":"Smith","pushed_at":"2025-03-14T09:26:53.25+01:00"},)"
            R"("parts":12,"sheets":3,"rows":40,"pictures":5,"drawings":2,"file_sent":true,)"
            R"("review_url":"https://k.test/jobs/j1?import=i","link_error":""})");
}

}  // namespace
}  // namespace kl::app
