/*
 * Tests the client against a fake transport: what it sends, which sentence it gives for a refusal,
 * a failure or an unreadable answer, and when it sends a request again. A test sets the fake's
 * answer, calls the client, then checks the returned error or the requests recorded in http_.sent.
 * Request holds the client and the fake; Resending adds short pauses, a script of answers and a
 * record of the retries told. The fake's record grows from call to call, so the loops that count
 * requests clear it or count from where it stood.
 */
#include "api/client.h"
#include "base/version.h"

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "support/result.h"
#include "support/sys/fake_http.h"

namespace kl::api {
namespace {

// For a transport time-out and for a caller's deadline that has passed, as long as no try has
// delivered the whole body of a push.
constexpr const char* kTooLong = "Kerfloom took too long to answer. Check this PC's internet connection and try again.";
// Also what a cancelled call gets, and a transport error that carries no HttpFailure.
constexpr const char* kNoReach = "Could not reach Kerfloom. Check this PC's internet connection and try again.";
// Unlike the two above, this one goes with a known status, since the answer had begun.
constexpr const char* kCutOff = "The answer from Kerfloom was cut off. Try again.";
// Takes the place of kTooLong once a push has delivered its whole body, as the outcome is then
// unknown.
constexpr const char* kAnsweredLate =
    "Kerfloom received everything but did not answer within 5 minutes. Look in Kerfloom before you push again: it "
    "may have arrived.";
// The same for a connection that broke, in place of kNoReach or kCutOff.
constexpr const char* kBrokeAfter =
    "Kerfloom received everything, then the connection broke before it answered. Look in Kerfloom before you push "
    "again: it may have arrived.";
// Used for a 401 whose body has no sentence of its own; one from the service goes before it.
constexpr const char* kRevoked =
    "Kerfloom did not accept this PC's key. It may have been revoked. Disconnect, then connect again with a new "
    "connection code.";
// For a successful status with a body that is no JSON or that the decoder refuses.
constexpr const char* kCannotRead =
    "Kerfloom sent an answer this version of Kerfloom Push cannot read. Download the newest Kerfloom Push and try "
    "again.";

class Request : public testing::Test {
 protected:
  // By default there is no body, no decoder and no resending, so a test names just what it is
  // about.
  Result<> send(std::string_view method, std::string_view path, const Query& query = {}, const Body* body = nullptr,
                const Decoder& out = nullptr, Resend resend = Resend::never) {
    return client_.send(Context::background(), method, path, query, body, out, resend);
  }

  static const api::Error& payload(const Result<>& r) {
    // Returned when r succeeded or carries no api::Error. Its values match no expectation here, so
    // the check fails with a readable difference instead of following a null pointer.
    static const api::Error none{-1, "(none)", "(none)"};
    const api::Error* e = r ? nullptr : r.error().find<api::Error>();
    return e ? *e : none;
  }

  // Declared before client_, which is built on it and goes on using it, so that it is made first
  // and destroyed last.
  test::FakeHttp http_;
  Client client_{"https://api.kerfloom.test", "tenant-1", "key 1", http_};
};

TEST_F(Request, HeadersPerMethod) {
  http_.answer(200, "{}");
  Body body;
  body.beginObject().key("name").text("x").endObject();
  ASSERT_TRUE(send("GET", "/v1/account"));
  ASSERT_TRUE(send("POST", "/v1/jobs", {}, &body));
  // The same request a second time, to show that separate sends get separate keys.
  ASSERT_TRUE(send("POST", "/v1/jobs", {}, &body));
  ASSERT_EQ(http_.sent.size(), 3u);

  const auto& get = http_.sent[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, "https://api.kerfloom.test/v1/account");
  EXPECT_EQ(get.header("X-Api-Key"), "key 1");
  EXPECT_EQ(get.header("X-Tenant-Id"), "tenant-1");
  EXPECT_EQ(get.header("User-Agent"), "kerfloom-push/" + std::string(kVersion) + " (windows)");
  EXPECT_EQ(get.header("Accept"), "application/json");
  EXPECT_EQ(get.header("Content-Type"), "(absent)");
  EXPECT_EQ(get.header("Idempotency-Key"), "(absent)");
  EXPECT_EQ(get.body, "");
  EXPECT_EQ(http_.lastMaxBody, 33554432u);

  std::set<std::string> keys;
  for (const auto& post : {http_.sent[1], http_.sent[2]}) {
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.body, R"({"name":"x"})");
    std::string key = post.header("Idempotency-Key");
    // Counted as well, because a header sent twice would not show in a comparison of one value.
    EXPECT_EQ(post.count("Idempotency-Key"), 1u);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 2u);
}

TEST_F(Request, QueryInTheUrl) {
  http_.answer(200, "{}");
  ASSERT_TRUE(send("GET", "/v1/jobs", {}));
  ASSERT_TRUE(send("GET", "/v1/jobs", {{"q", {"J-1 & co"}}, {"limit", {"12"}}}));
  EXPECT_EQ(http_.sent[0].url, "https://api.kerfloom.test/v1/jobs");
  // The parameters come out in order of name although q was given first. The space becomes + and
  // the ampersand %26, since a bare & would start another parameter.
  EXPECT_EQ(http_.sent[1].url, "https://api.kerfloom.test/v1/jobs?limit=12&q=J-1+%26+co");
}

TEST_F(Request, RefusalsInTheServiceWordsOrByStatus) {
  struct Case {
    int status;
    std::string body;
    const char* message;
    const char* code;
  };
  // With a sentence in both detail and error, detail wins; a detail that is a list and an error
  // that is a number are passed over. In the two cases with d and e the code comes from the object
  // that gave the sentence, while a top-level sentence may take its code from detail, as bad_stage
  // shows. An empty sentence or a code of the wrong type, such as 7, counts as absent.
  const Case cases[] = {
      {401, R"({"detail":"API key revoked"})", "API key revoked", ""},
      {401, "", kRevoked, ""},
      {403, "{}", "This PC's key is not allowed to do that. Ask a Kerfloom admin to create a new connection code.", ""},
      {422, R"({"error":{"message":"Name is too long","code":"name_too_long"}})", "Name is too long", "name_too_long"},
      {422, R"({"detail":{"code":"bad_stage"},"message":"Stage unknown"})", "Stage unknown", "bad_stage"},
      {422, R"({"detail":[{"msg":"x"}],"error":"Top error"})", "Top error", ""},
      {422, R"({"detail":[{"msg":"x"}],"error":5,"message":"Top message","code":"c1"})", "Top message", "c1"},
      {422, R"({"detail":[{"msg":"x"}]})", "Kerfloom refused the request (error 422).", ""},
      {400, R"({"detail":{"message":"From detail","code":"d"},"error":{"message":"From error","code":"e"}})",
       "From detail", "d"},
      {400, R"({"detail":{"code":"d"},"error":{"message":"From error","code":"e"}})", "From error", "e"},
      {409, R"({"detail":"","error":{"message":5},"code":7})", "Kerfloom refused the request (error 409).", ""},
      {404, "", "Kerfloom refused the request (error 404).", ""},
      {404, "[1]", "Kerfloom refused the request (error 404).", ""},
      {500, "<html><body>Internal Server Error</body></html>",
       "Kerfloom had a problem (error 500). Try again in a minute.", ""},
      {503, std::string(100000, '['), "Kerfloom had a problem (error 503). Try again in a minute.", ""},
  };
  for (const Case& c : cases) {
    // The body of 100000 opening brackets asks a parser for that many nested levels; the client
    // has to come back with the sentence for 503 and not run out of stack.
    http_.answer(c.status, c.body);
    auto r = send("GET", "/v1/account");
    ASSERT_FALSE(r) << c.body;
    EXPECT_ERROR(r, c.message) << c.body;
    EXPECT_EQ(payload(r).Status, c.status) << c.body;
    EXPECT_EQ(payload(r).Code, c.code) << c.body;
    EXPECT_EQ(payload(r).Message, c.message) << c.body;
  }
}

TEST_F(Request, FailuresWithoutAnAnswer) {
  using sys::HttpFailure;
  struct Case {
    std::optional<HttpFailure> failure;
    const char* message;
    int status;
  };
  // Without a payload the kind of failure is unknown and is told as no answer. cutOff is the one
  // with a status, 200, which has to reach the api::Error.
  const Case cases[] = {
      {HttpFailure{HttpFailure::timedOut}, kTooLong, 0},
      {HttpFailure{HttpFailure::noAnswer}, kNoReach, 0},
      {std::nullopt, kNoReach, 0},
      {HttpFailure{HttpFailure::cutOff, 200}, kCutOff, 200},
  };
  for (const Case& c : cases) {
    http_.answer([&](const test::FakeHttp::Sent&) -> Result<sys::HttpResponse> {
      kl::Error e("the transport's own words");
      if (c.failure) e = std::move(e).withPayload(*c.failure);
      return fail(std::move(e));
    });
    auto r = send("GET", "/v1/account");
    ASSERT_ERROR(r, c.message);
    EXPECT_EQ(payload(r).Status, c.status);
    // The user's sentence wraps the transport's error, which stays within reach as the cause.
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(), "the transport's own words");
  }

  // A deadline of the caller's context that passed is a time-out; a cancellation is not.
  http_.answer([](const test::FakeHttp::Sent&) -> Result<sys::HttpResponse> { return fail("aborted"); });
  // A timeout of -1 second makes a deadline that has already passed. Both calls get the same bare
  // error from the transport, so the context alone makes the sentences differ.
  Context past = Context::background().withTimeout(std::chrono::seconds(-1));
  EXPECT_ERROR(client_.send(past, "GET", "/", {}, nullptr, nullptr), kTooLong);
  Context canceled = Context::background().withCancel();
  canceled.cancel();
  EXPECT_ERROR(client_.send(canceled, "GET", "/", {}, nullptr, nullptr), kNoReach);
}

TEST_F(Request, AnswersThatCannotBeRead) {
  // Plays the part of a caller's decoder that wants an object, which makes [1] valid JSON and
  // still unreadable.
  auto object = [](const nlohmann::json& j) { return j.is_object(); };
  for (const std::string& body : {std::string(""), std::string("<html>"), std::string("[1]"), std::string("{\"a\":"),
                                  std::string(200, '[') + std::string(200, ']')}) {
    http_.answer(200, body);
    auto r = send("GET", "/v1/account", {}, nullptr, object);
    ASSERT_FALSE(r) << body;
    EXPECT_ERROR(r, kCannotRead) << body;
    EXPECT_EQ(payload(r).Status, 200) << body;
  }
  // The read bound cuts a longer answer, which then does not decode.
  http_.answer(201, R"({"pad":")" + std::string(kMaxAnswer, 'x') + R"("})");
  // The body is kMaxAnswer + 10 bytes and would decode if it were read whole, so an error shows
  // that the bound took effect. Had the call succeeded, payload would give -1 here.
  EXPECT_EQ(payload(send("GET", "/", {}, nullptr, object)).Status, 201);
  // Without a reader any successful answer will do.
  http_.answer(204, "");
  EXPECT_TRUE(send("POST", "/v1/x"));
}

// A chunked answer whose connection broke can reach the client as if it had ended.
TEST_F(Request, AChunkedAnswerThatStopsMidValueWasCutOff) {
  struct Case {
    int status;
    std::string body;
    bool chunked;
    const char* message;
  };
  // The first and fourth cases share a body: chunked, the missing rest means a broken connection;
  // not chunked, it is merely unreadable. An x after a complete object, an empty array and a lone
  // blank are not values that stop midway, so they are unreadable even when chunked. The 500 keeps
  // the sentence of its status.
  const Case cases[] = {
      {200, R"({"account_name":"Sh)", true, kCutOff},
      {200, R"({"scopes":[1,2)", true, kCutOff},
      {422, R"({"detail":"Bad)", true, kCutOff},
      {200, R"({"account_name":"Sh)", false, kCannotRead},
      {200, R"({"account_name":"Shop"}x)", true, kCannotRead},
      {200, "[]", true, kCannotRead},
      {200, " ", true, kCannotRead},
      // Cut by the read bound rather than by the connection.
      {200, std::string(kMaxAnswer + 1, '['), true, kCannotRead},
      {500, "<html><body>Oops", true, "Kerfloom had a problem (error 500). Try again in a minute."},
  };
  auto object = [](const nlohmann::json& j) { return j.is_object(); };
  for (const Case& c : cases) {
    http_.answer([&](const test::FakeHttp::Sent&) -> Result<sys::HttpResponse> {
      sys::HttpHeaders headers = {{"Content-Type", "application/json"}};
      // HTTP compares both the header's name and this value without regard to case, so the odd
      // spelling must make no difference to the client.
      if (c.chunked) headers.emplace_back("transfer-encoding", "Chunked");
      return sys::HttpResponse{c.status, headers, c.body};
    });
    auto r = send("GET", "/v1/account", {}, nullptr, object);
    // One body is longer than kMaxAnswer, so a failure prints no more than the first 40
    // characters.
    ASSERT_FALSE(r) << c.body.substr(0, 40);
    EXPECT_ERROR(r, c.message) << c.body.substr(0, 40);
    EXPECT_EQ(payload(r).Status, c.status) << c.body.substr(0, 40);
  }
}

// A redirect is never followed; its sentence names the other origin and nothing of its path.
TEST_F(Request, ARedirectIsARefusalThatNamesTheOriginOnly) {
  constexpr const char* sentence =
      "Kerfloom answered from another address ({}). Check the connection code, or ask Kerfloom's support.";
  struct Case {
    int status;
    std::string location;
    std::string origin;
  };
  // The first origin loses the capital of its host and the path, query and fragment, but keeps its
  // port. A location that is just a path belongs to the service's own origin. An empty one, one
  // with a line break in it and one that is neither http nor https yield no origin, and nothing of
  // them reaches the sentence.
  const Case cases[] = {
      {302, "https://Evil.example:8443/v1/account?key=x#y", "https://evil.example:8443"},
      {307, "http://login.kerfloom.test/sso", "http://login.kerfloom.test"},
      {308, "/v1/jobs/", "https://api.kerfloom.test"},
      {301, "", "an address it did not name"},
      {302, "https://evil.example\r\nX: y/", "an address it did not name"},
      {303, "javascript://alert(1)", "an address it did not name"},
  };
  for (const Case& c : cases) {
    http_.answer([&](const test::FakeHttp::Sent&) -> Result<sys::HttpResponse> {
      return sys::HttpResponse{c.status, {{"location", c.location}}, ""};
    });
    size_t before = http_.sent.size();
    // Resend::onDrop is what could bring a second request, so the count below shows that a
    // redirect is not taken for a drop.
    auto r = send("POST", "/v1/jobs/j/imports/mozaik", {}, nullptr, nullptr, Resend::onDrop);
    ASSERT_FALSE(r) << c.location;
    EXPECT_ERROR(r, fmt::format(fmt::runtime(sentence), c.origin)) << c.location;
    EXPECT_EQ(payload(r).Status, c.status);
    EXPECT_EQ(http_.sent.size(), before + 1) << "a redirect is not sent again";
  }
}

class Resending : public Request {
 protected:
  void SetUp() override {
    // Two pauses make three tries, and at 1 ms they cost the tests next to nothing.
    client_.Limits.pauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    // attempt is the number of the try about to be made, so the first one told is 2/3.
    client_.OnRetry = [this](int attempt, int attempts) {
      retries_.push_back(fmt::format("{}/{}", attempt, attempts));
    };
  }

  // One try: a failure of that kind, or the status when none, with a chunked body
  // that stops mid-value when cut.
  struct Try {
    // Unset when the try gets an answer; status is then the answer's, otherwise the failure's.
    std::optional<sys::HttpFailure::Kind> kind;
    int status = 0;
    // Whether the whole body went out before the failure, and so whether the request may have
    // taken effect.
    bool bodySent = false;
    bool cut = false;
    // Holds the line until the caller's context ends, as a try still sending does.
    bool holds = false;
  };

  // Answers the requests in turn; the last answers every one after it.
  void answers(std::vector<Try> script) {
    http_.answer([this, script = std::move(script)](const test::FakeHttp::Sent&) -> Result<sys::HttpResponse> {
      // Past the end of the script its last entry repeats: a script of a single 504 answers all
      // three tries with 504.
      Try t = script.at(std::min(next_++, script.size() - 1));
      if (t.holds) ctx_.waitFor(std::chrono::minutes(1));
      if (t.kind) return fail(kl::Error("dropped").withPayload(sys::HttpFailure{*t.kind, t.status, t.bodySent}));
      if (t.cut) return sys::HttpResponse{t.status, {{"Transfer-Encoding", "chunked"}}, R"({"detail":"Ba)"};
      return sys::HttpResponse{t.status, {}, R"({"import_id":"i-1"})"};
    });
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& s : http_.sent) out.push_back(s.header("Idempotency-Key"));
    return out;
  }

  size_t next_ = 0;
  std::vector<std::string> retries_;
  Context ctx_ = Context::background();
};

TEST_F(Resending, ADroppedConnectionIsSentAgainWithTheSameKey) {
  using K = sys::HttpFailure;
  // Equals what the check below yields for a success, so one column holds both outcomes.
  constexpr const char* ok = "";
  // Once the service had a whole body, a later try that finds the line down says
  // nothing of the first: it may have made the import. How the last try that
  // delivered ended says why no answer came.
  constexpr const char* late = kAnsweredLate;
  constexpr const char* broke = kBrokeAfter;
  struct Case {
    std::vector<Try> script;
    size_t tries;
    const char* message;
    // The push's own time, which may run out during a later try.
    std::optional<std::chrono::milliseconds> deadline;
  };
  // In the case of answerLate, noAnswer with the body sent, then timedOut, two tries delivered and
  // the later one broke, so broke is expected and not late. A 201 cut off and then 503 twice also
  // gives broke, as the 503 does not undo what the first try may have made. 502, 503 and 504 are
  // tried again, 500 is not. A deadline that ends the second try leaves two requests instead of
  // three.
  const Case cases[] = {
      {{{K::noAnswer}, {std::nullopt, 201}}, 2, ok},
      {{{K::cutOff, 200, true}, {K::timedOut}, {std::nullopt, 201}}, 3, ok},
      {{{K::answerLate, 0, true}, {std::nullopt, 201}}, 2, ok},
      {{{std::nullopt, 503}, {std::nullopt, 502}, {std::nullopt, 201}}, 3, ok},
      {{{std::nullopt, 504}}, 3, "Kerfloom had a problem (error 504). Try again in a minute."},
      {{{K::noAnswer}}, 3, kNoReach},
      {{{K::answerLate, 0, true}, {K::noAnswer}, {K::noAnswer}}, 3, late},
      {{{K::noAnswer, 0, true}, {K::timedOut}, {K::noAnswer}}, 3, broke},
      {{{K::noAnswer, 0, true}, {K::answerLate, 0, true}, {K::noAnswer}}, 3, late},
      {{{K::answerLate, 0, true}, {K::noAnswer, 0, true}, {K::timedOut}}, 3, broke},
      {{{K::cutOff, 201, true}, {std::nullopt, 503}}, 3, broke},
      {{{std::nullopt, 200, false, true}, {std::nullopt, 201}}, 2, ok},
      // A chunked answer cut off after a success, as Wine's WinHTTP hands it over.
      {{{std::nullopt, 201, false, true}}, 3, broke},
      {{{K::noAnswer, 0, true}, {K::timedOut, 0, false, false, true}}, 2, broke, std::chrono::milliseconds(200)},
      {{{K::noAnswer}, {K::timedOut, 0, false, false, true}}, 2, kTooLong, std::chrono::milliseconds(200)},
      // Refusals and the service's own faults are the answer.
      {{{std::nullopt, 409}}, 1, "Kerfloom refused the request (error 409)."},
      {{{std::nullopt, 401}}, 1, kRevoked},
      {{{std::nullopt, 500}}, 1, "Kerfloom had a problem (error 500). Try again in a minute."},
      {{{K::invalidRequest}}, 1, "dropped"},
      // A refusal whose body was cut off is still a refusal.
      {{{K::cutOff, 401}}, 1, kCutOff},
      {{{K::cutOff, 422}}, 1, kCutOff},
      {{{std::nullopt, 422, false, true}}, 1, kCutOff},
      {{{K::cutOff, 302}}, 1, kCutOff},
  };
  for (const Case& c : cases) {
    // client_ and http_ live on through the loop, and answers does not reset next_, so the records
    // and the place in the script start anew here.
    http_.sent.clear();
    retries_.clear();
    next_ = 0;
    answers(c.script);
    // Made here so that the 200 ms start with the case. A try that holds waits on ctx_, so the
    // send below has to use this same context.
    ctx_ = c.deadline ? Context::background().withTimeout(*c.deadline) : Context::background();
    Body body;
    body.beginObject().endObject();
    auto r = client_.send(ctx_, "POST", "/v1/jobs/j/imports/mozaik", {}, &body, nullptr, Resend::onDrop);
    EXPECT_EQ(r ? "" : r.error().message(), c.message) << c.tries;
    ASSERT_EQ(http_.sent.size(), c.tries) << c.message;
    // One key lets the service know a repeat for the request it may already have; a new key could
    // bring a second import.
    auto k = keys();
    EXPECT_EQ(std::set<std::string>(k.begin(), k.end()).size(), 1u) << "one Idempotency-Key for every try";
    std::vector<std::string> told;
    // Three tries are told as 2/3 and 3/3; a case with a single try is told nothing.
    for (size_t i = 2; i <= c.tries; ++i) told.push_back(fmt::format("{}/3", i));
    EXPECT_EQ(retries_, told);
  }
}

TEST_F(Resending, OnlyWhatMaySendAgainAndOnlyWhileTheCallerWaits) {
  answers({{sys::HttpFailure::noAnswer, 0}});
  // This helper passes Resend::never by default, so the first drop is final although pauses are
  // set.
  EXPECT_FALSE(send("GET", "/v1/jobs", {{"q", {"smith"}}}));
  EXPECT_EQ(http_.sent.size(), 1u) << "a search is not sent again";

  // The pause cut short: no further try. A window that closed reads no sentence; a push
  // whose time ran out after the service had a whole body may have arrived.
  struct Case {
    bool bodySent;
    bool closed;
    const char* message;
  };
  // With the whole body delivered, the sentence depends on what ended the pause: a cancellation
  // gives kNoReach, a deadline kBrokeAfter.
  const Case cases[] = {{false, true, kNoReach}, {true, true, kNoReach}, {true, false, kBrokeAfter}};
  // Long enough that a return within the 5 seconds checked below proves the pause was cut short.
  client_.Limits.pauses = {std::chrono::seconds(30), std::chrono::seconds(30)};
  for (const Case& c : cases) {
    http_.sent.clear();
    next_ = 0;
    answers({{sys::HttpFailure::noAnswer, 0, c.bodySent}});
    Context ctx = c.closed ? Context::background().withCancel()
                           : Context::background().withTimeout(std::chrono::milliseconds(100));
    // Called before the pause, so the cancellation cuts it short. It replaces the recorder from
    // SetUp and refers to ctx, which lasts for one round of the loop.
    client_.OnRetry = [&](int, int) {
      if (c.closed) ctx.cancel();
    };
    Body body;
    body.beginObject().endObject();
    auto start = std::chrono::steady_clock::now();
    EXPECT_ERROR(client_.send(ctx, "POST", "/v1/jobs/j/imports/mozaik", {}, &body, nullptr, Resend::onDrop), c.message)
        << c.bodySent << c.closed;
    EXPECT_EQ(http_.sent.size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// The push's own sentence is for a push, which the same key makes once; a new job
// without an answer is told as any request that got none.
TEST_F(Request, AnAnswerThatDidNotComeAfterTheWholeBodyHasItsOwnSentence) {
  using K = sys::HttpFailure;
  // Matches the 5 minutes that kAnsweredLate names.
  client_.Limits.answer = std::chrono::minutes(5);
  client_.Limits.pauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
  struct Case {
    bool push;
    K failure;
    size_t tries;
    const char* message;
  };
  // answerLate by itself implies a delivered body: the first case leaves bodySent false and still
  // expects kAnsweredLate. The other two set it, yet a new job is sent once and gets the plain
  // sentence.
  const Case cases[] = {
      {true, K{K::answerLate}, 3, kAnsweredLate},
      {false, K{K::answerLate, 0, true}, 1, kTooLong},
      {false, K{K::noAnswer, 0, true}, 1, kNoReach},
  };
  for (const Case& c : cases) {
    http_.sent.clear();
    http_.answer([&](const test::FakeHttp::Sent&) -> Result<sys::HttpResponse> {
      return fail(kl::Error("late").withPayload(c.failure));
    });
    // The two calls return different types; passing the error on in one Result lets the checks
    // below serve both.
    Result<> r;
    if (c.push) {
      auto pushed = client_.PushMozaik(Context::background(), "j", JobFile{"a.zip", "UEsFBg=="}, {}, "all", "Mozaik");
      if (!pushed) r = fail(pushed.error());
    } else if (auto job = client_.CreateJob(Context::background(), "Smith Kitchen"); !job) {
      r = fail(job.error());
    }
    EXPECT_ERROR(r, c.message) << c.push;
    EXPECT_EQ(payload(r).Status, 0);
    EXPECT_EQ(http_.sent.size(), c.tries);
  }
}

TEST_F(Request, AUrlThatDoesNotParseIsGivenUnchanged) {
  // The port is not a number, so the call fails before anything reaches the transport, and the
  // error carries no api::Error.
  Client bad{"https://h:port", "t", "k", http_};
  auto r = bad.send(Context::background(), "GET", "/v1/account", {}, nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find<api::Error>(), nullptr);
  EXPECT_TRUE(http_.sent.empty());
}

}  // namespace
}  // namespace kl::api
