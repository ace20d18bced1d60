/*
 * Calls the client's endpoint methods on a scripted transport and checks both sides: the request
 * that went out, and the value or error read back. A test sets an answer with http_.answer, makes
 * the call, then reads the URL and body from last(). A set answer stays in force until another
 * replaces it, so one can serve several calls. URLs and several bodies are compared as exact text,
 * so member order and number format count too.
 */
#include <gtest/gtest.h>

#include "api/client.h"
#include "base/version.h"
#include "support/cv/tables.h"
#include "support/result.h"
#include "support/sys/fake_http.h"

namespace kl::api {
namespace {

// The other members keep their defaults, so a match with this job shows that absent or null
// members read as empty.
Job jobWithID(std::string id) {
  Job job;
  job.ID = std::move(id);
  return job;
}

constexpr const char* kCannotRead =
    "Kerfloom sent an answer this version of Kerfloom Push cannot read. Download the newest Kerfloom Push and try "
    "again.";

class Endpoints : public testing::Test {
 protected:
  // Needs at least one request sent: back() of an empty list is undefined.
  const test::FakeHttp::Sent& last() const { return http_.sent.back(); }
  nlohmann::json lastBody() const { return nlohmann::json::parse(last().body); }

  Context ctx_ = Context::background();
  test::FakeHttp http_;
  // Declared after http_, which it is built on: members are initialised in the order of their
  // declaration.
  Client client_{"https://api.test", "t", "k", http_};
};

// `extra` has no field in Job, and the answer must be read all the same.
const char* const kJob = R"({"id":"j1","reference":"J-1234","name":"Kitchen","stage":"job","status":{"name":"Open"},)"
                         R"("address":{"city":"Oslo","state":"NO"},"extra":[1]})";

TEST_F(Endpoints, Account) {
  // Entries of `scopes` that are not strings are dropped singly: 5 and null go, two scopes remain.
  http_.answer(200, R"({"account_name":"Shop","scopes":["jobs:read",5,"meta:read",null],"x":1})");
  EXPECT_EQ(client_.Account(ctx_).value(), (Account{"Shop", {"jobs:read", "meta:read"}}));
  EXPECT_EQ(last().method, "GET");
  EXPECT_EQ(last().url, "https://api.test/v1/account");

  // A member of the wrong type reads as empty here; an answer that is not an object still fails.
  http_.answer(200, R"({"account_name":7,"scopes":"jobs:read"})");
  EXPECT_EQ(client_.Account(ctx_).value(), Account{});
  http_.answer(200, "[]");
  EXPECT_ERROR(client_.Account(ctx_), kCannotRead);
}

TEST_F(Endpoints, SearchJobs) {
  http_.answer(200, std::string(R"({"data":[)") + kJob + R"(,{"id":"j2"}]})");
  // The query loses its outer blanks, and the inner space becomes a plus sign.
  auto jobs = client_.SearchJobs(ctx_, "  two words  ", 12);
  ASSERT_OK(jobs);
  EXPECT_EQ(last().url, "https://api.test/v1/jobs?limit=12&q=two+words");
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[0], (Job{"j1", "J-1234", "Kitchen", "job", JobStatus{"Open"}, {"Oslo", "NO"}}));
  EXPECT_EQ((*jobs)[1], jobWithID("j2"));

  // Absent, null and empty `data` each mean no jobs. A query of blanks alone leaves `q` out of the
  // URL.
  for (const char* empty : {R"({})", R"({"data":null})", R"({"data":[]})"}) {
    http_.answer(200, empty);
    EXPECT_EQ(client_.SearchJobs(ctx_, " \t ", 5).value(), std::vector<Job>{}) << empty;
    EXPECT_EQ(last().url, "https://api.test/v1/jobs?limit=5");
  }
  // Stricter than Account: a wrong type is an error, and one bad row fails the whole answer.
  for (const char* bad : {R"([])", R"({"data":{}})", R"({"data":[1]})", R"({"data":[{"id":5}]})"}) {
    http_.answer(200, bad);
    EXPECT_ERROR(client_.SearchJobs(ctx_, "x", 5), kCannotRead) << bad;
  }
}

TEST_F(Endpoints, JobIdIsOnePathSegment) {
  // Left bare, the slash would start another segment and the question mark a query. A space is %20
  // here but a plus sign in the search query.
  http_.answer(200, kJob);
  ASSERT_TRUE(client_.Job(ctx_, "a/b c?d"));
  EXPECT_EQ(last().url, "https://api.test/v1/jobs/a%2Fb%20c%3Fd");

  http_.answer(404, "");
  auto missing = client_.Job(ctx_, "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().find<Error>()->Status, 404);
}

TEST_F(Endpoints, JobAnswers) {
  struct Case {
    const char* answer;
    std::optional<Job> want;
  };
  // A null status stays unset, while an empty object gives a status with an empty name. Cases
  // without a job to expect must be refused.
  const Case cases[] = {
      {R"({"id":"j","status":null})", jobWithID("j")},
      {R"({"id":"j","address":null,"name":null})", jobWithID("j")},
      {R"({"id":"j","status":{}})", Job{"j", "", "", "", JobStatus{}, {}}},
      {R"({"id":"j","status":"open"})", std::nullopt},
      {R"({"id":"j","address":{"city":1}})", std::nullopt},
      {R"({"id":12})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    http_.answer(200, c.answer);
    auto job = client_.Job(ctx_, "j");
    if (c.want) {
      ASSERT_TRUE(job) << c.answer;
      EXPECT_EQ(*job, *c.want) << c.answer;
    } else {
      ASSERT_FALSE(job) << c.answer;
      EXPECT_ERROR(job, kCannotRead) << c.answer;
    }
  }
  // Members are written even when empty, and an unset status becomes null. The text comparison
  // also fixes their order.
  EXPECT_EQ(toJson(jobWithID("j")).dump(),
            R"({"id":"j","reference":"","name":"","stage":"","status":null,"address":{"city":"","state":""}})");
  EXPECT_EQ(
      toJson(Job{"j", "r", "n", "s", JobStatus{"Open"}, {"c", "st"}}).dump(),
      R"({"id":"j","reference":"r","name":"n","stage":"s","status":{"name":"Open"},"address":{"city":"c","state":"st"}})");
}

TEST_F(Endpoints, CreateJobAlwaysAsksForStageJob) {
  http_.answer(201, kJob);
  // The name goes out as given, outer blanks included, unlike a search query.
  auto job = client_.CreateJob(ctx_, " Küche \"12\" ");
  ASSERT_OK(job);
  EXPECT_EQ(job->ID, "j1");
  EXPECT_EQ(last().method, "POST");
  EXPECT_EQ(last().url, "https://api.test/v1/jobs");
  EXPECT_EQ(last().body, R"({"name":" Küche \"12\" ","stage":"job"})");
}

const char* const kImport =
    R"({"import_id":"i1","job_id":"j1","status":"received","file_name":"a.zip","rows":10,"parts":4,"sheets":2,)"
    R"("job_file_kept":true,"pictures":3,"drawings":1,"reader":{"v":1},"more":"x"})";

TEST_F(Endpoints, PushCabinetVision) {
  Tables tables = test::tables(R"({"Parts":[{"W":600.0,"H":0.1,"N":"Door","Q":2,"X":null,"R":0.10000000149011612}],)"
                               R"("Empty":[]})");
  http_.answer(200, kImport);
  auto result = client_.PushCabinetVision(ctx_, "j 1", tables, std::nullopt, "Cabinet Vision 2024.1");
  ASSERT_OK(result);
  EXPECT_EQ(*result, (PushResult{"i1", "j1", "received", "a.zip", 10, 4, 2, true, 3, 1, {{"v", 1}}}));
  EXPECT_EQ(last().url, "https://api.test/v1/jobs/j%201/imports/cabinet-vision");
  // Tables and columns come out in alphabetical order, whatever order they were given in. 600.0 is
  // written as 600, while 0.10000000149011612, a 32-bit 0.1 widened to 64 bits, keeps its digits
  // and stays distinct from 0.1.
  EXPECT_EQ(last().body,
            R"({"tables":{"Empty":[],"Parts":[{"H":0.1,"N":"Door","Q":2,"R":0.10000000149011612,"W":600,"X":null}]},)"
            R"("program_version":"Cabinet Vision 2024.1","client_version":")" +
                std::string(kVersion) + R"("})");

  ASSERT_TRUE(client_.PushCabinetVision(ctx_, "j1", tables, JobFile{"Job 1.cvj", "AAEC"}, "Cabinet Vision 2024.1"));
  EXPECT_EQ(lastBody()["job_file"], (nlohmann::json{{"name", "Job 1.cvj"}, {"content_base64", "AAEC"}}));

  // A value JSON cannot hold is refused before anything is sent.
  size_t before = http_.sent.size();
  tables["Parts"].set(0, std::nan(""));
  EXPECT_FALSE(client_.PushCabinetVision(ctx_, "j1", tables, std::nullopt, "x"));
  // A failed result alone would not show when the push was refused; the unchanged count does.
  EXPECT_EQ(http_.sent.size(), before);
}

TEST_F(Endpoints, PushMozaik) {
  http_.answer(200, kImport);
  // The content is already base64, so it must reach the body unchanged.
  std::string zip(3000, 'Q');
  ASSERT_TRUE(client_.PushMozaik(ctx_, "j1", JobFile{"Kitchen.zip", zip}, {}, "all", "Mozaik 12.1"));
  EXPECT_EQ(last().url, "https://api.test/v1/jobs/j1/imports/mozaik");
  // With no pictures the `pictures` member is left out, not sent as an empty list.
  EXPECT_EQ(last().body, R"({"file":{"name":"Kitchen.zip","content_base64":")" + zip +
                             R"("},"program_version":"Mozaik 12.1","client_version":")" + std::string(kVersion) +
                             R"(","drawing_markup":"all"})");

  ASSERT_TRUE(client_.PushMozaik(ctx_, "j1", JobFile{"K.zip", "AA=="},
                                 {Picture{"Room 1", "Wall A", "/9j/"}, Picture{"Room 2", "Plan", "iVBO"}}, "none",
                                 "Mozaik 12.1"));
  EXPECT_EQ(lastBody()["pictures"], nlohmann::json::parse(R"([{"room":"Room 1","name":"Wall A","content_base64":"/9j/"},
                                                              {"room":"Room 2","name":"Plan","content_base64":"iVBO"}])"));
  EXPECT_EQ(lastBody()["drawing_markup"], "none");

  // A count must be a whole number, a flag a boolean and `reader` an object, or the whole answer
  // is refused.
  for (const char* bad : {R"({"rows":1.5})", R"({"job_file_kept":"yes"})", R"({"reader":[]})", R"([])"}) {
    http_.answer(200, bad);
    EXPECT_ERROR(client_.PushMozaik(ctx_, "j1", JobFile{"K.zip", ""}, {}, "main", "M"), kCannotRead) << bad;
  }
}

}  // namespace
}  // namespace kl::api
