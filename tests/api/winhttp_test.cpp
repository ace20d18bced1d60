// The service client over the real WinHTTP transport, against the stand-in service
// whose addresses arrive in KERFLOOM_DEV_* (tools/kerfloom-dev starts this program).
#include <windows.h>

#include <winhttp.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "api/client.h"
#include "base/base64.h"
#include "base/env.h"
#include "base/handle_win32.h"
#include "base/version.h"
#include "config/code.h"
#include "support/cv/tables.h"
#include "support/result.h"
#include "sys/win32/winhttp.h"

namespace kl::api {
namespace {

using namespace std::chrono_literals;

class Service : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so nothing is sent to an address
    // without a host.
    ASSERT_FALSE(api_.empty()) << "start this test through tools/kerfloom-dev";
    // Tests count imports and requests, so those left by an earlier test must be gone first.
    control("POST", "/_dev/reset");
  }

  // A request to the stand-in's control API.
  nlohmann::json control(std::string method, std::string path, const nlohmann::json& body = nullptr) {
    // A null body means no body: dump() would send the word `null` instead.
    std::string text = body.is_null() ? "" : body.dump();
    sys::HttpRequest request{method, api_ + path, {{"Content-Type", "application/json"}}, {text}};
    auto answer = http_.send(Context::background(), request, kMaxAnswer);
    EXPECT_OK(answer);
    // ASSERT macros need a void function, so a failure is recorded and null returned. Indexing
    // that null by name gives null again, which counts as zero items, so callers such as
    // importCount() go on without a crash.
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, 200) << answer->body;
    return nlohmann::json::parse(answer->body);
  }

  // A rule applies to requests for its `path`. Without `times` it is used up by one request, so a
  // second try gets the normal answer; with `times` 3 it covers the three tries of a push.
  void fault(nlohmann::json rule) { control("POST", "/_dev/faults", rule); }

  nlohmann::json requests() { return control("GET", "/_dev/requests")["requests"]; }

  // Turns the list of name and value pairs into a map. Names are matched with their exact case,
  // and a repeated name keeps its last value.
  static std::map<std::string, std::string> headersOf(const nlohmann::json& request) {
    std::map<std::string, std::string> out;
    for (const auto& pair : request["headers"]) out[pair[0]] = pair[1];
    return out;
  }

  // Gives the service error carried by `e`, or a stand-by with status -1. That value differs from
  // 0, which means no answer came, so a missing payload cannot pass for an unreachable service.
  // The reference may point into `e`, so `e` must outlive it.
  static const api::Error& payload(const kl::Error& e) {
    static const api::Error none{-1, "(none)", "(none)"};
    const api::Error* p = e.find<api::Error>();
    return p ? *p : none;
  }

  std::string api_ = getEnv("KERFLOOM_DEV_API");
  Context ctx_ = Context::background();
  win32::WinHttp http_;
  // Built from api_ and http_, so it must stay declared after both.
  Client client_{api_, getEnv("KERFLOOM_DEV_TENANT"), getEnv("KERFLOOM_DEV_KEY"), http_, quickPauses(), {}, {}};

  // Two pauses go with three tries, one before each repeat. They are short so that tests with
  // repeated pushes stay quick.
  static sys::HttpLimits quickPauses() { return {.pauses = {50ms, 50ms}}; }

  // The imports the stand-in made, and the requests it received at `path`.
  size_t importCount() { return control("GET", "/_dev/imports")["imports"].size(); }
  // Compares with the path as it was sent: percent-encoded and without the query, in order of
  // arrival.
  std::vector<nlohmann::json> requestsTo(std::string_view path) {
    std::vector<nlohmann::json> out;
    for (const auto& r : requests()) {
      if (r["path"] == path) out.push_back(r);
    }
    return out;
  }
};

// WinHTTP reports failure with a null handle, and its handles need WinHttpCloseHandle, not
// CloseHandle.
struct InternetTraits {
  using Type = HINTERNET;
  static bool valid(HINTERNET h) { return h != nullptr; }
  static void close(HINTERNET h) { WinHttpCloseHandle(h); }
};
using InternetHandle = win32::Owner<InternetTraits>;

// WinHTTP ends its wait for an answer's headers after 90 s unless told otherwise, and
// the service may take longer over a large import: each of its own limits must lie
// beyond ours.
TEST(WinHttpRequest, ItsOwnLimitsLieBeyondOurs) {
  // No traffic arises here: WinHttpConnect only notes the host and port, and the request is not
  // sent. The three owners are destroyed in reverse order, so the request closes before its
  // connection and the connection before its session.
  InternetHandle session(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                     WINHTTP_FLAG_ASYNC));
  ASSERT_TRUE(session);
  InternetHandle connection(WinHttpConnect(session.get(), L"127.0.0.1", 1, 0));
  ASSERT_TRUE(connection);
  InternetHandle request(WinHttpOpenRequest(connection.get(), L"POST", L"/", nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  ASSERT_TRUE(request);
  sys::HttpLimits limits{.silence = 60s, .answer = 10min};
  ASSERT_TRUE(win32::prepareRequest(request.get(), limits));

  // A failed query leaves the value 0, which then also fails the comparison with our limit below.
  auto option = [&](DWORD which) {
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_TRUE(WinHttpQueryOption(request.get(), which, &value, &size)) << which << ": " << GetLastError();
    return value;
  };
  // Wine waits for the headers without end unless told; Windows 90 s.
  DWORD backstop = option(WINHTTP_OPTION_CONNECT_TIMEOUT);
  // The option counts milliseconds: 10 minutes are 600000, and the value must be greater.
  // Otherwise WinHTTP would end the wait before the client's own limit does.
  EXPECT_GT(backstop, DWORD(std::chrono::milliseconds(limits.answer).count()));
  for (DWORD which :
       {WINHTTP_OPTION_SEND_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT}) {
    // One value serves the four options, so no single phase can end early.
    EXPECT_EQ(option(which), backstop) << which;
  }
}

// An empty zip archive: its end record alone.
// An empty zip archive after `padding` bytes, which the stand-in still opens, as a push
// carries it.
std::string paddedZip(size_t padding) {
  // The end record is 22 bytes: a signature of 4 and 18 zeros. Zip readers look for it from the
  // end, so bytes in front do no harm. paddedZip(1 << 20) encodes 1048598 bytes into 1398132
  // characters, which is the size that counts on the line.
  return base64Encode(std::string(padding, '\0') + std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

const std::string kEmptyZip = base64Encode(std::string("PK\x05\x06", 4) + std::string(18, '\0'));

// Expected when a push went out whole but no complete answer came back. The import may exist by
// then, so plain advice to try again could lead to a second one.
constexpr const char* kBrokeAfter =
    "Kerfloom received everything, then the connection broke before it answered. Look in Kerfloom before you push "
    "again: it may have arrived.";

TEST_F(Service, EveryEndpointRoundTrips) {
  auto account = client_.Account(ctx_);
  ASSERT_OK(account);
  EXPECT_EQ(account->Name, "Dev Shop");
  EXPECT_EQ(account->Scopes, (std::vector<std::string>{"imports:write", "jobs:read", "jobs:write", "meta:read"}));

  // The blanks around the query and its lower case must not keep the job from being found.
  auto found = client_.SearchJobs(ctx_, " smith kitchen ", 5);
  ASSERT_OK(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0], (Job{"job_1001", "J-1234", "Smith Kitchen", "job", JobStatus{"Open"}, {"Portland", "OR"}}));

  // The ID holds a blank and a slash. It must pass through the client's escaping and WinHTTP
  // without being decoded or escaped twice; the recorded path further down shows this.
  auto job = client_.Job(ctx_, "job 1004/x");
  ASSERT_OK(job);
  EXPECT_EQ(job->Name, "Küche Müller");
  auto nullStatus = client_.Job(ctx_, "job_1002");
  ASSERT_OK(nullStatus);
  EXPECT_FALSE(nullStatus->Status.has_value());

  auto created = client_.CreateJob(ctx_, "Nguyen Pantry");
  ASSERT_OK(created);
  EXPECT_EQ(created->Name, "Nguyen Pantry");

  // Rows are counted over the tables: 2 in Parts, 1 in S2M Sheets and 0 in Job Info make 3. Parts
  // and sheets are the counts of their own tables.
  Tables tables = test::tables(R"({"Parts":[{"W":600.0},{"W":0.5}],"S2M Sheets":[{"N":1}],"Job Info":[]})");
  auto cv = client_.PushCabinetVision(ctx_, created->ID, tables, JobFile{"Pantry.cvj", "AAEC"}, "Cabinet Vision 2024");
  ASSERT_OK(cv);
  EXPECT_EQ(cv->Rows, 3);
  EXPECT_EQ(cv->Parts, 2);
  EXPECT_EQ(cv->Sheets, 1);
  EXPECT_TRUE(cv->JobFileKept);

  auto moz = client_.PushMozaik(ctx_, "job_1001", JobFile{"Smith Kitchen.zip", kEmptyZip},
                                {Picture{"Room 1", "Wall", "/9j/4A=="}}, "main", "Mozaik 12.0");
  ASSERT_OK(moz);
  EXPECT_FALSE(moz->ImportID.empty());
  EXPECT_EQ(moz->Pictures, 1);

  auto seen = requests();
  // One request for each client call above; control calls are not recorded. The indexes 4 and 5
  // used below rely on this order.
  ASSERT_EQ(seen.size(), 7u);
  std::vector<std::string> lines;
  for (const auto& r : seen) {
    std::string line = fmt::format("{} {}", r["method"].get<std::string>(), r["path"].get<std::string>());
    if (r["query"] != "") line += fmt::format("?{}", r["query"].get<std::string>());
    lines.push_back(std::move(line));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /v1/account", "GET /v1/jobs?limit=5&q=smith+kitchen",
                                             "GET /v1/jobs/job%201004%2Fx", "GET /v1/jobs/job_1002", "POST /v1/jobs",
                                             "POST /v1/jobs/" + created->ID + "/imports/cabinet-vision",
                                             "POST /v1/jobs/job_1001/imports/mozaik"}));
  std::set<std::string> idempotencyKeys;
  for (const auto& r : seen) {
    auto h = headersOf(r);
    EXPECT_EQ(h["X-Api-Key"], client_.Key);
    EXPECT_EQ(h["X-Tenant-Id"], client_.TenantID);
    EXPECT_EQ(h["User-Agent"], "kerfloom-push/" + std::string(kVersion) + " (windows)");
    EXPECT_EQ(h["Accept"], "application/json");
    bool post = r["method"] == "POST";
    // The count must come before h["Content-Type"] is read, since operator[] on a map adds a
    // missing name and would make the count 1. The same holds for the key.
    EXPECT_EQ(h.count("Content-Type"), post ? 1u : 0u) << r["path"];
    EXPECT_EQ(h.count("Idempotency-Key"), post ? 1u : 0u) << r["path"];
    if (post) {
      EXPECT_EQ(h["Content-Type"], "application/json");
      idempotencyKeys.insert(h["Idempotency-Key"]);
    }
  }
  // Creating the job and the two pushes are separate actions, so each has a key of its own. Only a
  // repeat of the same push may share one.
  EXPECT_EQ(idempotencyKeys.size(), 3u);
  EXPECT_EQ(seen[4]["body"], R"({"name":"Nguyen Pantry","stage":"job"})");
  EXPECT_EQ(seen[5]["body"], R"({"tables":{"Job Info":[],"Parts":[{"W":600},{"W":0.5}],"S2M Sheets":[{"N":1}]},)"
                             R"("program_version":"Cabinet Vision 2024","client_version":")" +
                                 std::string(kVersion) +
                                 R"(",)"
                                 R"("job_file":{"name":"Pantry.cvj","content_base64":"AAEC"}})");
  // Imports are listed in the order they were made, so index 1 is the Mozaik push.
  auto imports = control("GET", "/_dev/imports")["imports"];
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports[1]["drawing_markup"], "main");
  EXPECT_EQ(imports[1]["members"],
            nlohmann::json::parse(R"(["client_version","drawing_markup","file","pictures","program_version"])"));
}

TEST_F(Service, TheStandInsCodeConnects) {
  auto code = config::ParseCode(getEnv("KERFLOOM_DEV_CODE"));
  ASSERT_OK(code);
  EXPECT_EQ(code->APIBase, api_);
  EXPECT_EQ(code->AppBase, getEnv("KERFLOOM_DEV_APP"));
  // Built from the code's own values alone, so a successful call shows that the address, tenant
  // and key in it work together.
  Client fromCode{code->APIBase, code->TenantID, code->Key, http_};
  EXPECT_TRUE(fromCode.Account(ctx_));
}

TEST_F(Service, RefusalsAndFaultsGiveTheirSentences) {
  Client stranger{api_, client_.TenantID, "not a key", http_};
  auto unknown = stranger.Account(ctx_);
  ASSERT_ERROR(unknown, "Invalid or revoked API key.");
  EXPECT_EQ(payload(unknown.error()).Status, 401);

  // The client sends the blank name as it is; the refusal and its sentence come from the service.
  auto unnamed = client_.CreateJob(ctx_, "  ");
  ASSERT_ERROR(unnamed, "A job needs a name.");
  EXPECT_EQ(payload(unnamed.error()).Status, 422);
  EXPECT_EQ(payload(unnamed.error()).Code, "name_required");

  auto gone = client_.Job(ctx_, "no such job");
  ASSERT_FALSE(gone);
  EXPECT_EQ(payload(gone.error()).Status, 404);

  // `status` is the HTTP status the error must carry. It stays 200 when a started answer is cut
  // off, and is 0 when none came.
  struct Case {
    nlohmann::json fault;
    const char* message;
    int status;
  };
  // Cut after 10 bytes, the body is `{"account_`, which is no valid JSON. It must still be
  // reported as cut off, with a stated length or chunked, and not as unreadable. The last row is
  // the contrast: `[]` arrives whole but has the wrong shape.
  const Case cases[] = {
      {{{"status", 500}, {"body", "<html><body>Oops</body></html>"}, {"content_type", "text/html"}},
       "Kerfloom had a problem (error 500). Try again in a minute.",
       500},
      {{{"status", 200}, {"body", R"({"account_name":"Dev Shop","scopes":[]})"}, {"cut_after", 10}},
       "The answer from Kerfloom was cut off. Try again.",
       200},
      {{{"status", 200}, {"body", R"({"account_name":"Dev Shop","scopes":[]})"}, {"cut_after", 10}, {"chunked", true}},
       "The answer from Kerfloom was cut off. Try again.",
       200},
      {{{"close", true}}, "Could not reach Kerfloom. Check this PC's internet connection and try again.", 0},
      {{{"status", 200}, {"body", "[]"}},
       "Kerfloom sent an answer this version of Kerfloom Push cannot read. Download the newest Kerfloom Push and try "
       "again.",
       200},
  };
  for (const Case& c : cases) {
    auto rule = c.fault;
    rule["path"] = "/v1/account";
    fault(rule);
    // The rule covers one request, so the error shows that Account is not tried again after these
    // faults.
    auto r = client_.Account(ctx_);
    ASSERT_FALSE(r) << rule.dump();
    EXPECT_ERROR(r, c.message) << rule.dump();
    EXPECT_EQ(payload(r.error()).Status, c.status) << rule.dump();
  }
}

TEST_F(Service, TimeOutsAndUnreachableAreToldApart) {
  Client impatient = client_;
  impatient.Limits.silence = 1s;
  fault({{"path", "/v1/account"}, {"delay", 4}});
  auto start = std::chrono::steady_clock::now();
  auto late = impatient.Account(ctx_);
  ASSERT_ERROR(late, "Kerfloom took too long to answer. Check this PC's internet connection and try again.");
  // 3 s lies between the limit of 1 s and the delay of 4 s: the client gave up by itself and did
  // not wait for the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // Nothing listens on port 1.
  Client nowhere{"http://127.0.0.1:1", "t", "k", http_};
  auto refused = nowhere.Account(ctx_);
  ASSERT_ERROR(refused, "Could not reach Kerfloom. Check this PC's internet connection and try again.");
  EXPECT_EQ(payload(refused.error()).Status, 0);
}

TEST_F(Service, CancellingTheContextStopsALargeUpload) {
  fault({{"path", "/v1/jobs/job_1001/imports/mozaik"}, {"delay", 30}});
  // 64 MiB of a valid base64 character, so that the push is still busy when the cancel comes after
  // half a second.
  std::string content(64 << 20, 'A');
  Context ctx = Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(500ms);
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = client_.PushMozaik(ctx, "job_1001", JobFile{"big.zip", content}, {}, "all", "Mozaik 12.0");
  // Joined before the first ASSERT, which may leave the function: destroying a thread that is
  // still joinable ends the program. The thread also uses `ctx` by reference.
  canceller.join();
  ASSERT_ERROR(r, "Could not reach Kerfloom. Check this PC's internet connection and try again.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A service that refuses from the headers alone may close the connection while a
// large body is still being sent: the user gets its refusal, not "Could not reach".
TEST_F(Service, ARefusalBeforeTheBodyWasReadIsTheAnswer) {
  fault({{"path", "/v1/jobs/job_1001/imports/mozaik"},
         {"early", true},
         {"status", 401},
         {"body", R"({"detail":"Invalid or revoked API key."})"}});
  // Far more than socket buffers take in, so the body is still going out when the refusal arrives.
  std::string content(64 << 20, 'A');
  auto r = client_.PushMozaik(ctx_, "job_1001", JobFile{"big.zip", content}, {}, "all", "Mozaik 12.0");
  ASSERT_ERROR(r, "Invalid or revoked API key.");
  EXPECT_EQ(payload(r.error()).Status, 401);
}

// A redirect would take the key and the tenant to another origin: it is the answer,
// never followed, whatever the method.
TEST_F(Service, RedirectsAreNeverFollowed) {
  std::string elsewhere;
  // 302 lets a client change the method, while 307 and 308 demand the same method and body again.
  // None of them may be followed.
  for (int status : {302, 307, 308}) {
    fault({{"path", "/v1/account"}, {"redirect", true}, {"status", status}});
    auto account = client_.Account(ctx_);
    ASSERT_ERROR(account, test::startsWith("Kerfloom answered from another address (http://127.0.0.1:")) << status;
    EXPECT_EQ(account.error().message().find("/v1/account"), std::string::npos) << "the origin only";
    EXPECT_EQ(payload(account.error()).Status, status);
  }
  // A followed 307 would send the whole push, headers included, to the other origin.
  fault({{"path", "/v1/jobs/job_1001/imports/mozaik"}, {"redirect", true}, {"status", 307}});
  auto push = client_.PushMozaik(ctx_, "job_1001", JobFile{"Smith Kitchen.zip", kEmptyZip}, {}, "all", "Mozaik 12.0");
  ASSERT_ERROR(push, test::startsWith("Kerfloom answered from another address"));
  EXPECT_EQ(control("GET", "/_dev/elsewhere")["requests"].size(), 0u) << "no byte of the key went elsewhere";
  EXPECT_EQ(importCount(), 0u);
}

// A line far slower than the silence limit allows for the whole push still finishes,
// and the bytes gone out are told as they go.
TEST_F(Service, ASlowLineFinishesWhileItsBytesMove) {
  Client c = client_;
  // The file's 1398132 characters at 262144 a second take over 5 s, well beyond the silence limit
  // of 1.5 s. The push succeeds only if that limit starts afresh whenever bytes move; `whole` is
  // the limit for the entire call.
  c.Limits.silence = 1500ms;
  c.Limits.whole = 60s;
  std::vector<uint64_t> sent;
  uint64_t total = 0;
  c.OnSending = [&](uint64_t n, uint64_t of) {
    sent.push_back(n);
    total = of;
  };
  fault({{"path", "/v1/jobs/job_1001/imports/mozaik"}, {"rate", 256 * 1024}});
  auto start = std::chrono::steady_clock::now();
  auto r = c.PushMozaik(ctx_, "job_1001", JobFile{"big.zip", paddedZip(1 << 20)}, {}, "all", "Mozaik 12.0");
  ASSERT_OK(r);
  EXPECT_GT(std::chrono::steady_clock::now() - start, 3s) << "read at the set rate";
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(std::ranges::is_sorted(sent));
  // More than ten reports show that progress is told along the way and not just at the end.
  EXPECT_GT(sent.size(), 10u);
  EXPECT_EQ(sent.back(), total);
  EXPECT_EQ(total, requestsTo("/v1/jobs/job_1001/imports/mozaik").at(0)["body_size"].get<uint64_t>());
}

// No byte moving for the silence limit is a lost connection: tried again, and when it
// stays so, "took too long".
TEST_F(Service, AStallIsTriedAgainAndThenTookTooLong) {
  Client c = client_;
  c.Limits.silence = 1s;
  std::vector<std::string> retries;
  c.OnRetry = [&](int attempt, int attempts) { retries.push_back(fmt::format("{} of {}", attempt, attempts)); };
  const std::string path = "/v1/jobs/job_1001/imports/mozaik";
  fault({{"path", path}, {"stall_after", 64 * 1024}, {"stall", 4}});
  auto once = c.PushMozaik(ctx_, "job_1001", JobFile{"big.zip", paddedZip(8 << 20)}, {}, "all", "Mozaik 12.0");
  ASSERT_OK(once);
  // OnRetry names the try about to start, so the first is not reported and one repeat gives "2 of
  // 3".
  EXPECT_EQ(retries, (std::vector<std::string>{"2 of 3"}));
  EXPECT_EQ(importCount(), 1u);

  retries.clear();
  fault({{"path", path}, {"stall_after", 64 * 1024}, {"stall", 4}, {"times", 3}});
  auto r = c.PushMozaik(ctx_, "job_1001", JobFile{"big.zip", paddedZip(8 << 20)}, {}, "all", "Mozaik 12.0");
  // The body did not go out whole on any try, so the sentence need not warn that the push may have
  // arrived.
  ASSERT_ERROR(r, "Kerfloom took too long to answer. Check this PC's internet connection and try again.");
  EXPECT_EQ(retries, (std::vector<std::string>{"2 of 3", "3 of 3"}));
}

// The connection reset half-way through the body, or the answer lost after the
// service acted: sent again with the same key, one import.
TEST_F(Service, ADroppedPushIsSentAgainAndMakesOneImport) {
  const std::string path = "/v1/jobs/job_1001/imports/mozaik";
  // The first rule breaks the body off after 262144 of some 1.4 million bytes, before an import
  // can exist. The second loses the answer when the import is already made, so only the repeated
  // key prevents another.
  for (nlohmann::json rule : {nlohmann::json{{"reset_after", 256 * 1024}}, nlohmann::json{{"lose_answer", true}}}) {
    // The second round counts imports and requests too, so those of the first must be cleared.
    control("POST", "/_dev/reset");
    rule["path"] = path;
    fault(rule);
    auto r = client_.PushMozaik(ctx_, "job_1001", JobFile{"Smith Kitchen.zip", paddedZip(1 << 20)}, {}, "all",
                                "Mozaik 12.0");
    ASSERT_OK(r) << rule.dump();
    EXPECT_EQ(importCount(), 1u) << rule.dump();
    auto tries = requestsTo(path);
    // The broken try is recorded as well: two requests, one key, one import.
    ASSERT_EQ(tries.size(), 2u) << rule.dump();
    std::set<std::string> keys;
    for (const auto& t : tries) keys.insert(headersOf(t)["Idempotency-Key"]);
    EXPECT_EQ(keys.size(), 1u);
  }
}

// The service made the import and every answer was lost: the user is told to look
// before pushing again, never that Kerfloom could not be reached.
TEST_F(Service, AnswersLostAfterTheWholeBodySayItMayHaveArrived) {
  fault({{"path", "/v1/jobs/job_1001/imports/mozaik"}, {"lose_answer", true}, {"times", 3}});
  auto r = client_.PushMozaik(ctx_, "job_1001", JobFile{"Smith Kitchen.zip", kEmptyZip}, {}, "all", "Mozaik 12.0");
  ASSERT_ERROR(r, kBrokeAfter);
  // Three requests arrived whole, yet the shared key kept them to one import.
  EXPECT_EQ(importCount(), 1u);
}

// A success whose answer breaks off reads the same whether WinHTTP notices the cut or
// takes a cut chunked answer for its end.
TEST_F(Service, ASuccessCutOffAfterTheWholeBodySaysItMayHaveArrived) {
  // Cut after 12 bytes, the body is `{"import_id"`. The status 201 alone must not count as
  // success, and the advice differs from that for a cut answer to Account because a push may have
  // changed something.
  for (bool chunked : {false, true}) {
    fault({{"path", "/v1/jobs/job_1001/imports/mozaik"},
           {"status", 201},
           {"body", R"({"import_id":"imp_1","rows":3})"},
           {"cut_after", 12},
           {"chunked", chunked},
           {"times", 3}});
    auto r = client_.PushMozaik(ctx_, "job_1001", JobFile{"Smith Kitchen.zip", kEmptyZip}, {}, "all", "Mozaik 12.0");
    EXPECT_ERROR(r, kBrokeAfter) << chunked;
  }
}

// The service took the whole body and says nothing for longer than the answer limit.
TEST_F(Service, AnAnswerThatDoesNotComeAfterTheBodyHasItsOwnSentence) {
  Client c = client_;
  c.Limits.answer = 1s;
  fault({{"path", "/v1/jobs/job_1001/imports/mozaik"}, {"answer_delay", 3}, {"times", 3}});
  auto r = c.PushMozaik(ctx_, "job_1001", JobFile{"Smith Kitchen.zip", kEmptyZip}, {}, "all", "Mozaik 12.0");
  ASSERT_ERROR(
      r,
      "Kerfloom received everything but did not answer within 1 second. Look in Kerfloom before you push again: "
      "it may have arrived.");
}

}  // namespace
}  // namespace kl::api
