/*
 * Drives the app through a test harness against a fake service, covering connecting, job
 * suggestions, creating jobs and pushing Cabinet Vision and Mozaik jobs. Where a job is needed, a
 * test sets the report or picks a Mozaik folder, connects and refreshes, and Suggest and Push then
 * work on the job that refresh read. Results are checked together with the requests the service
 * recorded, so a refusal can be shown to have sent nothing. The two push fixtures do these steps
 * in their constructors, and a test that changes the report or the pick must refresh again.
 */
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/sentence.h"
#include "base/base64.h"
#include "base/file.h"
#include "base/text.h"
#include "mozaik_harness.h"
#include "support/app/harness.h"
#include "support/app/reports.h"
#include "support/cv/hanging_share.h"
#include "support/mozaik/fixture.h"
#include "support/result.h"

namespace kl::app {
namespace {

using nlohmann::json;
using test::AppHarness;
using test::report;

const Context bg = Context::background();

// Each match becomes its id and reason, as in a:number, so one comparison checks the order, the
// reason and that no job is listed twice.
std::vector<std::string> ids(const std::vector<Match>& matches) {
  std::vector<std::string> out;
  for (const Match& m : matches) out.push_back(m.job.ID + ":" + m.why);
  return out;
}

TEST(Connect, RefusesAKeyWithoutEveryPermission) {
  AppHarness h;
  h.service.scopes = {"jobs:read", "meta:read"};
  auto r = h.app->Connect(bg, test::connectionCode());
  ASSERT_ERROR(r,
               "this connection code's key is missing imports:write, jobs:write. In Kerfloom open Settings, Cabinet "
               "Vision, and create a new connection code");
  EXPECT_FALSE(h.app->State().connected);
}

TEST(Connect, SavesTheAccountAndAsksWithTheCodesKey) {
  AppHarness h;
  h.service.accountName = "";
  h.connect();
  State s = h.app->State();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.account, "Kerfloom");
  EXPECT_EQ(h.app->AppBase(), "https://app.kerfloom.test");
  ASSERT_EQ(h.service.sent().size(), 1u);
  EXPECT_EQ(h.service.sent()[0].path, "/v1/account");

  auto bad = h.app->Connect(bg, "klpush1.nonsense");
  ASSERT_ERROR(bad, test::startsWith("that is not a Kerfloom connection code"));
}

// The number search returns a, b, c, e and f, but b (J12345) and f (J-12345) only begin with the
// number and are dropped; a, c and e equal it once case and hyphen are set aside. The name search
// then returns c, d and b: c is already listed and not repeated, while b comes in although its
// name is Other, so name results are taken as the service gives them.
TEST(Suggest, NumberMatchesFirstThenNameMatchesOnce) {
  AppHarness h;
  h.connect();
  h.service.addJob("a", "j1234", "Smith");
  h.service.addJob("b", "J12345", "Other");
  h.service.addJob("c", "J1234", "Smith kitchen");
  h.service.addJob("d", "J-9", "Smith kitchen 2");
  // The service's own references carry a hyphen; the search is asked without one.
  h.service.addJob("e", "J-1234", "Smith kitchen 3");
  h.service.addJob("f", "J-12345", "Other 2");
  h.service.searches["J1234"] = {"a", "b", "c", "e", "f"};
  h.service.searches["Smith kitchen"] = {"c", "d", "b"};
  h.report = report(1, {{"Job Name", "Smith kitchen"}, {"Job Number", "j-1234"}});
  h.refresh();

  auto found = h.app->Suggest(bg);
  ASSERT_OK(found);
  EXPECT_EQ(ids(*found), (std::vector<std::string>{"a:number", "c:number", "e:number", "d:name", "b:name"}));
  auto searches = h.service.sentTo("GET", "/v1/jobs");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].query, "limit=5&q=J1234");
  EXPECT_EQ(searches[1].query, "limit=5&q=Smith+kitchen");
}

// Each job has the number J-77, which makes one search. The name ab is too short once trimmed and
// adds none, Kitchen adds one, and Kitchen J-12 rev adds two: J12 from inside it and the name
// itself.
TEST(Suggest, ShortOrPlaceholderNamesAreNotSearched) {
  struct Case {
    const char* name;
    size_t searches;
  } cases[] = {{" ab ", 1}, {"Kitchen J-12 rev", 3}, {"Kitchen", 2}};
  for (const Case& c : cases) {
    AppHarness h;
    h.connect();
    h.report = report(1, {{"Job Name", c.name}, {"Job Number", "J-77"}});
    h.refresh();
    ASSERT_TRUE(h.app->Suggest(bg)) << c.name;
    EXPECT_EQ(h.service.sentTo("GET", "/v1/jobs").size(), c.searches) << c.name;
  }
}

// The job numbers taken from a job's number and name: a J, an optional dash and two
// digits or more, standing as a word of their own.
TEST(Suggest, JobNumbersAreTakenAsWholeWords) {
  const std::string longRun = "J" + std::string(200'000, '7');
  // Hyphens are dropped from the query and leading zeros kept, so j-0456 is asked as J0456. J1 has
  // one digit too few. In J12_3 the underscore belongs to the word, while a dot, bracket, hyphen
  // or non-ASCII byte beside the number ends it, so J12.5 gives J12 and x-J56 gives J56.
  struct Case {
    std::string text;
    std::vector<std::string> queries;
  } cases[] = {
      {"Kitchen J-12 rev", {"J12"}},
      {"j-0456", {"J0456"}},
      {"J1 J22 J333", {"J22", "J333"}},
      {"JJ12 J12x J12_3 aJ-12 J-1 J--12", {}},
      {"J12.5 (J-34) x-J56", {"J12", "J34", "J56"}},
      {"\xc3\xa9J12", {"J12"}},
      {longRun, {toUpper(longRun)}},
  };
  for (const Case& c : cases) {
    AppHarness h;
    h.connect();
    h.report = report(1, {{"Job Name", "ab"}, {"Job Number", c.text}});
    h.refresh();
    ASSERT_TRUE(h.app->Suggest(bg)) << c.text.substr(0, 40);
    std::vector<std::string> queries;
    for (const auto& sent : h.service.sentTo("GET", "/v1/jobs")) queries.push_back(sent.query);
    std::vector<std::string> want;
    for (const std::string& q : c.queries) want.push_back("limit=5&q=" + q);
    EXPECT_EQ(queries, want) << c.text.substr(0, 40);
  }
}

// A Mozaik job has no number: its text is a space and its folder's name.
TEST(Suggest, AMozaikJobIsSearchedByTheNumberInItsNameAndByItsName) {
  struct Case {
    const char* name;
    std::vector<std::string> queries;
  } cases[] = {{"J-12 Smith", {"limit=5&q=J12", "limit=5&q=J-12+Smith"}}, {"Default", {}}, {"default", {}}};
  for (const Case& c : cases) {
    MozaikHarness h;
    mozaik::fixture::writeFile(h.root.path(), fmt::format("Jobs/{}/Room1.des", c.name), "<Room/>");
    h.app->PickMozaik(h.folder(c.name));
    h.connect();
    // Without this check an absent job would also give an empty query list, and the Default cases
    // would pass for the wrong reason.
    ASSERT_TRUE(h.refresh().job) << c.name;
    ASSERT_TRUE(h.app->Suggest(bg)) << c.name;
    std::vector<std::string> queries;
    for (const auto& sent : h.service.sentTo("GET", "/v1/jobs")) queries.push_back(sent.query);
    EXPECT_EQ(queries, c.queries) << c.name;
  }
}

TEST(Suggest, NoJobAsksNothing) {
  AppHarness h;
  // With no job read, Suggest succeeds with an empty list, while Search without a connection
  // fails. Unlink with nothing to unlink succeeds as well.
  auto found = h.app->Suggest(bg);  // not even connected
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
  EXPECT_TRUE(h.service.sent().empty());
  EXPECT_TRUE(h.app->Unlink());
}

TEST(CreateJob, BlankNameAsksNothing) {
  AppHarness h;
  h.connect();
  // The name is trimmed before it is checked, so three spaces are refused before any request. A
  // usable name goes out trimmed and comes back trimmed.
  auto r = h.app->CreateJob(bg, "   ");
  ASSERT_ERROR(r, "Type a name for the new job.");
  EXPECT_EQ(h.service.sent().size(), 1u);  // the account, when connecting

  auto made = h.app->CreateJob(bg, "  Garcia Bath ");
  ASSERT_OK(made);
  EXPECT_EQ(made->Name, "Garcia Bath");
  EXPECT_EQ(json::parse(h.service.sentTo("POST", "/v1/jobs").at(0).body)["name"], "Garcia Bath");
}

TEST(Search, NotConnected) {
  AppHarness h;
  auto r = h.app->Search(bg, "smith");
  ASSERT_ERROR(r, "this PC is not connected to Kerfloom yet");
}

// The id is a path segment and the import a query value. A slash in the id must become %2F to stay
// in its segment; in the import a bare & would start another parameter and a bare + could be read
// as a space.
TEST(ReviewURL, EscapesTheIdAndTheImport) {
  EXPECT_EQ(reviewURL("https://app.kerfloom.test", "a b", "x&y"), "https://app.kerfloom.test/jobs/a%20b?import=x%26y");
  EXPECT_EQ(reviewURL("https://k.test", "job 1004/x", "i+1"), "https://k.test/jobs/job%201004%2Fx?import=i%2B1");
}

// A Cabinet Vision job with a job file of `size` bytes, connected, and a service job "sj".
struct CabinetVisionPush : AppHarness {
  test::TempDir dir;
  std::string file = pathToUtf8(dir.path() / "Kitchen.cvj");

  // With a size, the report names a job file of that many bytes; with nullopt it has a job number
  // and no file, so the link is kept under name and number. lookLimit bounds the look at the job
  // file, and the test of a dropping share passes a short one.
  explicit CabinetVisionPush(std::optional<size_t> size, std::chrono::milliseconds lookLimit = cv::kJobFileLookLimit)
      : AppHarness(lookLimit) {
    connect();
    service.addJob("sj", "J-1", "Kitchen job");
    if (size) {
      // The stream is a temporary, closed at the end of this statement, so the file is complete
      // before refresh looks at it.
      std::ofstream(pathFromUtf8(file), std::ios::binary) << std::string(*size, 'k');
      report = test::report(3, {{"Job Name", "Kitchen"}, {"CVJFile", file}});
    } else {
      report = test::report(3, {{"Job Name", "Kitchen"}, {"Job Number", "J-1"}});
    }
    refresh();
  }
};

TEST(PushCabinetVision, JobFileUpToFortyMegabytes) {
  for (size_t size : {size_t(kMostJobBytes), size_t(kMostJobBytes) + 1}) {
    CabinetVisionPush h(size);
    auto pushed = h.app->Push(bg, "sj");
    if (size == size_t(kMostJobBytes)) {
      ASSERT_OK(pushed);
      // Too large to parse quickly under the sanitizers: the content is found by its text.
      std::string body = h.service.sentTo("POST", "/v1/jobs/sj/imports/cabinet-vision").at(0).body;
      std::string head = R"("content_base64":")";
      size_t start = body.find(head) + head.size();
      // Base64 writes four characters for each three bytes, and one or two bytes left over fill a
      // further padded group, which is the + 4: ten bytes would give 10 / 3 * 4 + 4 = 16. The sum
      // would not hold for a limit divisible by three.
      EXPECT_EQ(body.find('"', start) - start, kMostJobBytes / 3 * 4 + 4);
      EXPECT_NE(body.find(R"("name":"Kitchen.cvj")"), std::string::npos);
      EXPECT_NE(body.find(R"("program_version":"Cabinet Vision 24.2.0.1")"), std::string::npos);
    } else {
      ASSERT_ERROR(pushed,
                   "The job file Kitchen.cvj is larger than 40 MB, the most a push carries. Send this message to "
                   "Kerfloom support.");
      EXPECT_TRUE(h.service.sentTo("POST", "/v1/jobs/").empty());
    }
  }
}

TEST(PushCabinetVision, WithoutJobFileLinksByName) {
  CabinetVisionPush h(std::nullopt);
  auto pushed = h.app->Push(bg, "sj");
  ASSERT_OK(pushed);
  json body = json::parse(h.service.sentTo("POST", "/v1/jobs/sj/imports/").at(0).body);
  EXPECT_FALSE(body.contains("job_file"));
  EXPECT_EQ(pushed->pictures, 0);  // whatever the service counts
  EXPECT_EQ(pushed->parts, 7);
  EXPECT_EQ(pushed->review_url, "https://app.kerfloom.test/jobs/sj?import=imp-1");
  EXPECT_EQ(pushed->link_error, "");
  EXPECT_EQ(pushed->job.Reference, "J-1");
  auto link = h.app->settings().LinkFor("name:kitchen|j-1");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Name, "Kitchen job");
  EXPECT_EQ(h.app->State().link, link);
}

TEST(PushCabinetVision, GoneJobForgetsTheLinkBeforeReadingTheFile) {
  CabinetVisionPush h(10);
  ASSERT_TRUE(h.app->Push(bg, "sj"));
  ASSERT_TRUE(h.app->State().link);
  // Another job chosen after "Change" that has gone since: the link to "sj" still holds.
  auto other = h.app->Push(bg, "gone");
  ASSERT_ERROR(other, "That job is no longer in Kerfloom. Choose another job to push to.");
  ASSERT_TRUE(h.app->State().link);
  EXPECT_EQ(h.app->State().link->JobID, "sj");

  // The job and the file are both taken away. The message speaks of the job, which shows that Push
  // asks the service for it before reading the file.
  h.service.jobs.erase("sj");
  std::filesystem::remove(pathFromUtf8(h.file));
  auto pushed = h.app->Push(bg, "sj");
  ASSERT_ERROR(pushed, "That job is no longer in Kerfloom. Choose another job to push to.");
  // The service's answer stays behind the sentence, for the log.
  ASSERT_NE(pushed.error().find<api::Error>(), nullptr);
  EXPECT_EQ(pushed.error().find<api::Error>()->Status, 404);
  EXPECT_FALSE(h.app->State().link);
}

// The share of the job file drops after the job was read, or between the look and the
// read: the push is refused within its time and sends nothing, and the link stays the
// file's.
TEST(PushCabinetVision, JobFileOnAShareThatDrops) {
  using namespace std::chrono_literals;
  test::HangingShare hanging, stalled;
  auto gone = [](const std::string&) -> Result<bool> { return fail("The network name is no longer available"); };
  // The counter sits behind a shared pointer so that copies of the function count together. The
  // first look finds the file and later ones fail.
  auto thereOnce = [looks = std::make_shared<int>(0)](const std::string&) -> Result<bool> {
    if ((*looks)++ == 0) return true;
    return fail("The network name is no longer available");
  };
  // This wording differs from the look's. The case expects the look's text, so after a failed read
  // the file is looked at again and that answer is reported.
  auto goneAtTheSize = [](const std::string&, std::uintmax_t) -> Result<std::string> {
    return fail("The specified network name is no longer available");
  };
  // Three cases get ten seconds and must end sooner by themselves, through a failed look or the 50
  // ms look limit. The last hangs in the read, past the look, and has only the push's own 300 ms.
  struct Case {
    const char* name;
    cv::JobFileLook look;
    cv::JobFileRead read;
    std::chrono::milliseconds within;  // the push's time
    std::string why;
  } cases[] = {
      {"unreachable", gone, cv::readJobFile, 10s, "The network name is no longer available"},
      {"does not answer", hanging.look(), cv::readJobFile, 10s, "its folder did not answer"},
      {"drops before its size is read", thereOnce, goneAtTheSize, 10s, "The network name is no longer available"},
      {"stops answering after the look", cv::jobFileExists, stalled.read(), 300ms, "its folder did not answer"},
  };
  for (Case& c : cases) {
    CabinetVisionPush h(10, 50ms);
    // This push works and makes the link and one import. The look and the read are swapped only
    // afterwards, so the single import counted below is this one's.
    ASSERT_TRUE(h.app->Push(bg, "sj")) << c.name;
    *h.lookAtJobFile = c.look;
    *h.readJobFile = c.read;
    auto pushing = std::async(std::launch::async, [&] { return h.app->Push(bg.withTimeout(c.within), "sj"); });
    bool answered = pushing.wait_for(10s) == std::future_status::ready;
    // A push still stuck in the read must be let go first, or get would go on waiting for it.
    if (!answered) stalled.release();
    EXPECT_TRUE(answered) << c.name << ": the push waited on the share";
    auto pushed = pushing.get();
    ASSERT_ERROR(pushed, "Could not read the job file " + h.file + ": " + c.why +
                             ". Check that the share is reachable, then push again.")
        << c.name;
    EXPECT_EQ(h.service.sentTo("POST", "/v1/jobs/sj/imports/").size(), 1u) << c.name;
    ASSERT_TRUE(h.app->State().link) << c.name;
    EXPECT_TRUE(h.app->settings().LinkFor("file:" + toLower(h.file))) << c.name;
  }
  // A file that is there but can't be read (Linux's /proc/self/mem fails every read,
  // as a job file that another program holds does) is not the share's fault.
  {
#ifdef _WIN32
    const std::string held = "Z:\\proc\\self\\mem";  // Wine's own process memory
#else
    const std::string held = "/proc/self/mem";
#endif
    CabinetVisionPush h(std::nullopt);
    h.report = test::report(3, {{"Job Name", "Kitchen"}, {"CVJFile", held}});
    h.refresh();
    auto pushed = h.app->Push(bg, "sj");
    ASSERT_ERROR(pushed, "Could not read the job file " + held + ". Save the job in Cabinet Vision and push again.");
    EXPECT_TRUE(h.service.sentTo("POST", "/v1/jobs/sj/imports/").empty());
  }
  // A file that is plainly gone is not pushed without it either.
  CabinetVisionPush h(10);
  // The file goes after the refresh, so the job still carries its path. Push refuses instead of
  // sending the job by name, the way one that never had a file is sent.
  std::filesystem::remove(pathFromUtf8(h.file));
  auto pushed = h.app->Push(bg, "sj");
  ASSERT_ERROR(pushed, "Could not read the job file " + h.file + ". Save the job in Cabinet Vision and push again.");
  EXPECT_TRUE(h.service.sentTo("POST", "/v1/jobs/sj/imports/").empty());
}

TEST(PushCabinetVision, RefusalsAndMissingPieces) {
  {
    AppHarness h;
    h.connect();
    auto r = h.app->Push(bg, "sj");
    ASSERT_ERROR(r, test::startsWith("There is no Cabinet Vision job to push."));
  }
  {
    CabinetVisionPush h(std::nullopt);
    h.service.refuse["/v1/jobs/sj/imports/"] = 500;
    auto r = h.app->Push(bg, "sj");
    ASSERT_ERROR(r, "Kerfloom had a problem (error 500). Try again in a minute.");
    EXPECT_FALSE(h.app->State().link);
  }
}

TEST(PushCabinetVision, LinkThatCannotBeSavedIsANoticeNotAFailure) {
  CabinetVisionPush h(std::nullopt);
  // A folder where config.json belongs: the service takes the push, the save fails.
  std::filesystem::path config = h.appData.settings() / "config.json";
  // The fixture's connect has already saved config.json, so the file must go before a folder can
  // take its name. The child keeps that folder from being empty, and a file cannot replace it.
  std::filesystem::remove(config);
  std::filesystem::create_directories(config / "in-the-way");
  auto pushed = h.app->Push(bg, "sj");
  // Reported as failed, the push would be made again and make a second import.
  ASSERT_OK(pushed);
  EXPECT_EQ(h.service.sentTo("POST", "/v1/jobs/sj/imports/").size(), 1u);
  EXPECT_EQ(pushed->review_url, "https://app.kerfloom.test/jobs/sj?import=imp-1");
  // A second save fails in the same way, and its error supplies the system's own wording for the
  // notice and the log line checked below.
  auto save = h.app->settings().Unlink("another job");
  ASSERT_ERROR(save, test::startsWith("could not save the job's link to " + pathToUtf8(config) + ": "));
  // The link stays in memory and goes into the next save that works: nothing to say of the next push.
  EXPECT_EQ(pushed->link_error, "This PC could not save that the job went to J-1. " + sentence(save.error()));
  EXPECT_NE(readFile(h.appData.settings() / "push.log").value_or("").find(save.error().message()), std::string::npos);
}

// The Mozaik job "Kitchen", picked and connected, with the service job "sj".
struct MozaikPush : MozaikHarness {
  MozaikPush(int viewer, int renders) : MozaikHarness(viewer, renders) {
    app->PickMozaik(folder("Kitchen"));
    connect();
    service.addJob("sj", "J-1", "Kitchen job");
    refresh();
  }

  json pushBody() const { return json::parse(service.sentTo("POST", "/v1/jobs/sj/imports/mozaik").at(0).body); }
};

TEST(PushMozaik, SendsTheFirstFortyPicturesAndTheArchive) {
  MozaikPush h(45, 0);
  auto pushed = h.app->Push(bg, "sj");
  ASSERT_OK(pushed);
  json body = h.pushBody();
  // The names count from p00, so of 45 pictures the first forty end at p39, and p40 to p44 stay
  // behind.
  ASSERT_EQ(body["pictures"].size(), 40u);
  EXPECT_EQ(body["pictures"][39]["name"], "p39");
  EXPECT_EQ(body["drawing_markup"], "all");
  EXPECT_EQ(body["program_version"], "Mozaik 6.2.1");
  EXPECT_EQ(body["file"]["name"], "Kitchen.zip");
  auto zip = base64Decode(body["file"]["content_base64"].get<std::string>());
  ASSERT_TRUE(zip);
  EXPECT_TRUE(zip->starts_with("PK\x03\x04"));
  EXPECT_NE(zip->find("Kitchen/DXFs/Plans/Room1Plan.dxf"), std::string::npos);
  auto jpeg = base64Decode(body["pictures"][0]["content_base64"].get<std::string>());
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(jpeg->starts_with("\xFF\xD8"));
  // This count is the one in the service's answer, not the forty pictures sent.
  EXPECT_EQ(pushed->pictures, 3);
  EXPECT_TRUE(h.app->settings().LinkFor("mozaik:" + toLower(pathToUtf8(h.root.path() / "Jobs" / "Kitchen"))));
}

TEST(PushMozaik, ChoicesTurnPicturesAndDrawingsOff) {
  MozaikPush h(3, 2);
  // The three flags are for drawings, viewer pictures and renders. No refresh follows, so Push
  // goes by the choices just saved. The archive is still sent, without the plan drawing.
  ASSERT_TRUE(h.app->SetMozaikChoices(false, false, false, "main"));
  ASSERT_TRUE(h.app->Push(bg, "sj"));
  json body = h.pushBody();
  EXPECT_FALSE(body.contains("pictures"));
  EXPECT_EQ(body["drawing_markup"], "main");
  auto zip = base64Decode(body["file"]["content_base64"].get<std::string>());
  EXPECT_EQ(zip->find("Room1Plan.dxf"), std::string::npos);
}

TEST(PushMozaik, UnreadablePictureStopsThePushBeforeAnythingIsSent) {
  MozaikPush h(2, 0);
  std::filesystem::path bad = h.root.path() / "Jobs" / "Kitchen" / "Pictures" / "p01.png";
  // The file is spoiled after the fixture's refresh, so the push itself must find it. One bad
  // picture holds back the good one too.
  std::ofstream(bad, std::ios::binary) << "not a picture";
  auto pushed = h.app->Push(bg, "sj");
  ASSERT_ERROR(
      pushed,
      fmt::format("Could not read the room picture {}. Render the room again in Mozaik, or delete that picture, "
                  "then push again.",
                  pathToUtf8(bad)));
  EXPECT_TRUE(h.service.sentTo("POST", "/v1/jobs/sj/imports/").empty());
}

TEST(PushMozaik, APictureOfTooManyPixelsIsSkippedAndTheRestGo) {
  // 20,000 by 20,000: 400 million pixels, four times what a push converts.
  const std::string huge = mozaik::fixture::pngHeader(20000, 20000);
  const std::string line =
      " skipped: the picture is 20000 by 20000 pixels, more than the 100 million pixels a push "
      "converts\r\n";
  // Counts the lines about p01.png in the given harness's log. Moving one character on after each
  // hit lets a repeated line be found as well.
  auto logged = [&line](const MozaikPush& h) {
    std::string log = readFile(h.appData.settings() / "push.log").value_or("");
    std::string want =
        " room picture " + pathToUtf8(h.root.path() / "Jobs" / "Kitchen" / "Pictures" / "p01.png") + line;
    size_t n = 0;
    for (size_t at = log.find(want); at != std::string::npos; at = log.find(want, at + 1)) ++n;
    return n;
  };
  {
    // Known when the job is read: the checklist counts it out.
    MozaikPush h(3, 0);
    mozaik::fixture::writeFile(h.root.path(), "Jobs/Kitchen/Pictures/p01.png", huge);
    // This refresh is the difference from the next block: the picture's size is seen here, so the
    // counts drop from three to two before any push.
    h.refresh();
    app::State state = h.app->State();
    ASSERT_TRUE(state.job && state.job->exports);
    EXPECT_EQ(state.job->exports->viewer, 2);
    EXPECT_EQ(state.job->exports->sending, 2);
    EXPECT_EQ(state.job->pictures, 2);
    EXPECT_EQ(logged(h), 1u);
    auto pushed = h.app->Push(bg, "sj");
    ASSERT_OK(pushed);
    json body = h.pushBody();
    ASSERT_EQ(body["pictures"].size(), 2u);
    EXPECT_EQ(body["pictures"][1]["name"], "p02");
  }
  {
    // Saved again so large after the job was read: skipped at the push.
    MozaikPush h(3, 0);
    mozaik::fixture::writeFile(h.root.path(), "Jobs/Kitchen/Pictures/p01.png", huge);
    auto pushed = h.app->Push(bg, "sj");
    ASSERT_OK(pushed);
    json body = h.pushBody();
    ASSERT_EQ(body["pictures"].size(), 2u);
    EXPECT_EQ(body["pictures"][0]["name"], "p00");
    EXPECT_EQ(body["pictures"][1]["name"], "p02");
    EXPECT_EQ(logged(h), 1u);
  }
}

// What the page reads while the push runs: at the import's answer the whole body went
// out and the review is awaited; before and after, no push runs.
TEST(PushMozaik, TellsWhereItStands) {
  MozaikPush h(3, 0);
  EXPECT_FALSE(h.app->PushProgressNow().running);
  std::vector<Progress> seen;
  // The fake service calls this for each request before it answers, so progress is read in the
  // middle of Push. Setting it after the fixture connected keeps the account request out of the
  // list.
  h.service.beforeAnswer = [&](const Context&, const test::FakeService::Sent&) {
    seen.push_back(h.app->PushProgressNow());
  };
  ASSERT_TRUE(h.app->Push(bg, "sj"));
  ASSERT_EQ(seen.size(), 2u);  // the lookup, then the import
  EXPECT_TRUE(seen[0].running);
  EXPECT_EQ(seen[0].stage, "") << "the lookup comes before the job's own stages";
  EXPECT_EQ(seen[1].stage, "waiting");
  EXPECT_EQ(seen[1].done, static_cast<int64_t>(h.service.sentTo("POST", "/v1/jobs/sj/imports/").at(0).body.size()));
  EXPECT_EQ(seen[1].done, seen[1].total);
  EXPECT_LT(seen[1].percent, 100);
  EXPECT_GT(seen[1].percent, seen[0].percent);
  EXPECT_FALSE(h.app->PushProgressNow().running);
}

// The service made the import and the answer was lost: the push goes again with the
// same key, and the service answers it from the first.
TEST(PushMozaik, ALostAnswerIsSentAgainAndMakesOneImport) {
  MozaikPush h(1, 0);
  h.service.loseAnswer["/v1/jobs/sj/imports/"] = 1;
  std::vector<Progress> seen;
  h.service.beforeAnswer = [&](const Context&, const test::FakeService::Sent&) {
    seen.push_back(h.app->PushProgressNow());
  };
  auto pushed = h.app->Push(bg, "sj");
  ASSERT_OK(pushed);
  // imports counts what the service made and sentTo what reached it: two requests, one import. The
  // progress list has three entries, the lookup and both attempts.
  EXPECT_EQ(h.service.imports, 1);
  ASSERT_EQ(h.service.sentTo("POST", "/v1/jobs/sj/imports/").size(), 2u);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].attempt, 2);
  EXPECT_EQ(seen[2].attempts, 3);
  EXPECT_GE(seen[2].percent, seen[1].percent) << "the bar never goes back";

  // Two import requests are already recorded, so the refused push may add just one.
  h.service.refuse["/v1/jobs/sj/imports/"] = 422;
  EXPECT_FALSE(h.app->Push(bg, "sj"));
  EXPECT_EQ(h.service.sentTo("POST", "/v1/jobs/sj/imports/").size(), 3u) << "a refusal is not sent again";
}

TEST(PushMozaik, NoPickedJob) {
  MozaikPush h(0, 0);
  // The fixture has already read a job; after the pick is cleared, the refresh makes the app drop
  // it.
  h.app->PickMozaik("");
  h.refresh();
  auto pushed = h.app->Push(bg, "sj");
  ASSERT_ERROR(pushed, test::startsWith("There is no Mozaik job to push."));
}

}  // namespace
}  // namespace kl::app
