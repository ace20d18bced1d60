/*
 * Runs a real server on loopback and checks its answers, its time and connection limits, and how
 * requests behave side by side. ServerHarness starts the server on an App whose service and
 * browser are fakes; its call method sends one request on a connection of its own, while
 * connectSocket and head give raw access to tests that stall, send several requests in a row or
 * break off. nextFrom and closesWithin tell apart bytes, a close and silence. Tests that need a
 * request caught midway block a hook of the fake service or of the Cabinet Vision read, and have
 * to release it before they collect the answers it holds back.
 */
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/body.h"
#include "app/server.h"
#include "base/file.h"
#include "base/version.h"
#include "support/app/harness.h"
#include "support/app/reports.h"
#include "support/sys/fake_browser.h"
#ifndef _WIN32
#include "support/hanging_file.h"
#endif

namespace kl::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;

// One whole response, copied out of the parser so that it outlives the socket and the buffer it
// was read with.
struct Answer {
  int status = 0;
  std::string body;
  http::fields headers;
  // Throws when the body is not JSON, so a plain text answer such as "forbidden" has to be
  // compared through body instead.
  json parsed() const { return json::parse(body); }
};

// Served as index.html and compared byte for byte, so a test can see that an answer is the page
// and nothing else.
const std::string kIndex = "<!doctype html><title>Push to Kerfloom</title>";
// More than the sockets between a client and the server hold at once.
const std::string kBig(16 << 20, 'x');

// What the server sends next on `socket` within `wait`: its bytes, "" when it closed
// the connection, nothing when it sent nothing.
std::optional<std::string> nextFrom(asio::ip::tcp::socket& socket, std::chrono::milliseconds wait) {
  // The cast relies on the socket having been made on an io_context, as connectSocket does. That
  // context is run right here, in the calling thread, so a test keeps it to itself.
  auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
  // One read takes at most 8192 bytes. A longer answer comes out over several calls, which is why
  // callers compare the start of what they get.
  std::array<char, 8192> data{};
  std::optional<std::string> got;
  // A context that ran out of work stays stopped, and run_for would then return at once without
  // waiting. Without the restart a second call on the same context would see silence where there
  // are bytes.
  io.restart();
  socket.async_read_some(asio::buffer(data), [&](beast::error_code ec, size_t n) {
    // Any error but the abort below counts as closed, a reset as much as an orderly end. A
    // successful read into a buffer with room brings at least one byte, so the empty string can't
    // mean data.
    if (ec != asio::error::operation_aborted) got = ec ? std::string() : std::string(data.data(), n);
  });
  io.run_for(wait);
  // The pending read still points at data and got in this frame, so its handler has to run before
  // the function returns. The cancel ends it with operation_aborted, which leaves got empty, and
  // the second run delivers that. The socket stays open and can be read again later.
  if (!got) {
    socket.cancel();
    io.restart();
    io.run();
  }
  return got;
}

// Reads until the server closes the connection, at most `wait` for each piece; true
// when it did close.
bool closesWithin(asio::ip::tcp::socket& socket, std::chrono::milliseconds wait) {
  // Pieces that arrive are thrown away and the wait starts afresh after each, so the total time
  // depends on how much the server still sends.
  for (;;) {
    auto got = nextFrom(socket, wait);
    if (!got) return false;
    if (got->empty()) return true;
  }
}

// A served App on the fake service.
struct ServerHarness : test::AppHarness {
  // The server works on this very object, as tests read opened and set refusal while it runs.
  // Members are destroyed in reverse order, so the server declared below goes first, and the App
  // in the base class goes last.
  test::FakeBrowser browser;
  std::unique_ptr<Server> server;
  std::string token;

  explicit ServerHarness(Limits limits = {}) {
    // The page tree has an index, a script of 14 bytes for exact length checks, and a 16 MB file
    // whose answer stalls when the client does not read.
    auto served =
        Serve(*app, PageTree({{"index.html", kIndex}, {"assets/app.js", "console.log(1)"}, {"assets/big.js", kBig}}),
              browser, limits);
    server = std::move(served.value());
    token = server->pageAddress().substr(server->pageAddress().find("?t=") + 3);
  }

  asio::ip::tcp::socket connectSocket(asio::io_context& io) const {
    std::string address = server->address();
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"),
                    static_cast<unsigned short>(std::stoi(address.substr(address.find(':') + 1)))});
    return socket;
  }

  // One request; the token and the right host unless the caller sets them.
  Answer call(http::verb method, const std::string& target, const std::string& body = "",
              std::optional<std::string> tokenHeader = std::nullopt, std::optional<std::string> host = std::nullopt) {
    // Context, socket and buffer are local to the call, so several threads can each have a request
    // under way on the same harness. The connection closes when the call returns.
    asio::io_context io;
    auto socket = connectSocket(io);
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, host.value_or(server->address()));
    // Three cases: nullopt sends the harness's own token, a text sends that text, and an empty
    // string sends no token header at all.
    std::string t = tokenHeader.value_or(token);
    if (!t.empty()) req.set("X-Push-Token", t);
    if (!body.empty()) req.body() = body;
    // Derives Content-Length from the body, so it has to come after the body is set.
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> res;
    // Beast stops a response body at 8 MB by default, which is less than big.js.
    res.body_limit(64 * 1024 * 1024);
    http::read(socket, buffer, res);
    Answer a{static_cast<int>(res.get().result_int()), res.get().body(), {}};
    // Copies by name string, which also carries headers that Beast has no constant for. set
    // replaces an earlier value, so of a header sent twice the last one stays.
    for (const auto& f : res.get()) a.headers.set(f.name_string(), f.value());
    return a;
  }
  Answer get(const std::string& target) { return call(http::verb::get, target); }

  // A request head as sent, with the right host and, when asked, the token.
  std::string head(const std::string& requestLine, bool withToken, const std::string& more = "") const {
    // `more` is made of whole header lines, each with its own line end, because the blank line
    // that closes the head follows directly. Whatever a caller appends to the result is body or
    // the next request.
    return requestLine + "\r\nHost: " + server->address() + "\r\n" +
           (withToken ? "X-Push-Token: " + token + "\r\n" : "") + more + "\r\n";
  }
  Answer post(const std::string& target, const std::string& body) { return call(http::verb::post, target, body); }
};

TEST(Server, PageAddressCarriesA48DigitToken) {
  ServerHarness h;
  EXPECT_TRUE(h.server->pageAddress().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(h.server->pageAddress(), "http://" + h.server->address() + "/?t=" + h.token);
  ASSERT_EQ(h.token.size(), 48u);
  EXPECT_EQ(h.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second server in the same process has to draw a token of its own, so the token can't be a
  // constant of the program.
  ServerHarness other;
  EXPECT_NE(other.token, h.token);
}

TEST(Server, GuardWantsTheTokenAndTheExactHost) {
  ServerHarness h;
  // Keeps the colon, so that "localhost" + port names the right port under another host name.
  std::string port = h.server->address().substr(h.server->address().find(':'));
  // Right in length and in all digits but the first, which is swapped for one that differs: a
  // token starting with 0 gets a 1, any other gets a 0.
  std::string wrongToken = (h.token[0] == '0' ? "1" : "0") + h.token.substr(1);
  struct Case {
    std::string target;
    std::optional<std::string> token, host;
    int status;
  } cases[] = {
      {"/api/state?t=" + h.token, "", std::nullopt, 403},    {"/api/state", wrongToken, std::nullopt, 403},
      {"/api/state", std::nullopt, "localhost" + port, 403}, {"/api/state", std::nullopt, "127.0.0.1:1", 403},
      {"/api/state", std::nullopt, "127.0.0.1", 403},        {"/api/push", "", std::nullopt, 403},
      {"/api/progress", wrongToken, std::nullopt, 403},      {"/api/state", std::nullopt, std::nullopt, 200},
  };
  for (const Case& c : cases) {
    Answer a = h.call(http::verb::get, c.target, "", c.token, c.host);
    EXPECT_EQ(a.status, c.status) << c.target << " " << c.host.value_or("(host)");
    // The refusal reads the same whether the token or the host was wrong.
    if (c.status == 403) {
      EXPECT_EQ(a.body, "forbidden\n");
    }
  }
  Answer ok = h.get("/api/state");
  EXPECT_EQ(ok.headers[http::field::content_type], "application/json");
  EXPECT_EQ(ok.headers[http::field::cache_control], "no-store");
  EXPECT_EQ(ok.headers["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(ok.parsed()["version"], kVersion);
  EXPECT_TRUE(ok.body.ends_with("}\n"));
}

TEST(Server, EveryWaitOfAConnectionHasATimeLimit) {
  // 200, 300 and 900 ms lie far enough apart for a pause to be placed between two of them. Limits
  // not named here keep their defaults. kSoon is no limit of the server, only how long the test is
  // willing to wait.
  ServerHarness h(Limits{.header = std::chrono::milliseconds(200),
                         .progress = std::chrono::milliseconds(300),
                         .idle = std::chrono::milliseconds(900)});
  constexpr auto kSoon = std::chrono::seconds(5);
  asio::io_context io;
  auto slow = h.connectSocket(io);
  // The blank line is left out, so the head never ends and only the header time can close the
  // connection.
  asio::write(slow, asio::buffer("GET /api/state HTTP/1.1\r\nHost: " + h.server->address() + "\r\n"));
  EXPECT_TRUE(closesWithin(slow, kSoon)) << "a header that does not end";

  // Promises 100 bytes and sends 7, then nothing, so the progress time has to end it.
  auto stalled = h.connectSocket(io);
  asio::write(stalled,
              asio::buffer(h.head("POST /api/connect HTTP/1.1", true, "Content-Length: 100\r\n") + "{\"code\""));
  EXPECT_TRUE(closesWithin(stalled, kSoon)) << "a body that stops coming";

  // A body that keeps coming is read however long it takes in all.
  auto trickle = h.connectSocket(io);
  std::string body = R"({"code":""})";
  asio::write(trickle, asio::buffer(h.head("POST /api/connect HTTP/1.1", true,
                                           "Content-Length: " + std::to_string(body.size()) + "\r\n")));
  // 11 bytes at 60 ms each take about 660 ms, more than the 300 ms of the progress time, while
  // each single gap is well below it. The body gets through only if the time starts anew with each
  // piece.
  for (char c : body) {
    asio::write(trickle, asio::buffer(&c, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  auto answer = nextFrom(trickle, kSoon);
  ASSERT_TRUE(answer);
  // The 400 is for the empty code, so the body was read to its end; a connection that was cut
  // would have given an empty string.
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 400")) << *answer;

  // A kept connection outlives the header time between requests, not the idle time.
  auto kept = h.connectSocket(io);
  // Shared by both reads, because a read may take in bytes beyond the end of its answer, and those
  // have to be there for the next one.
  beast::flat_buffer buffer;
  for (int i = 0; i < 2; ++i) {
    http::request<http::empty_body> req(http::verb::get, "/api/state", 11);
    req.set(http::field::host, h.server->address());
    req.set("X-Push-Token", h.token);
    http::write(kept, req);
    http::response<http::string_body> res;
    http::read(kept, buffer, res);
    EXPECT_EQ(res.result_int(), 200u);
    // 500 ms is past the header time of 200 ms and short of the idle time of 900 ms, so the second
    // request fails if the header time already runs between requests.
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(closesWithin(kept, kSoon)) << "an idle kept connection";

  // After an answer that left the body unread, the client is heard out only briefly,
  // however steadily it goes on sending.
  auto sender = h.connectSocket(io);
  // Without a token the head alone earns a 403, and the 100 MB it announces are left unread.
  asio::write(sender, asio::buffer(h.head("POST /api/state HTTP/1.1", false, "Content-Length: 100000000\r\n")));
  auto refused = nextFrom(sender, kSoon);
  ASSERT_TRUE(refused && refused->starts_with("HTTP/1.1 403")) << refused.value_or("(nothing)");
  std::string piece(1024, 'x');
  bool letGo = false;
  // 1 KB every 100 ms comes to some 80 KB in 8 seconds, far from the 100 MB announced, so the loop
  // can't end early by finishing the body. A write may still succeed just after the server closed
  // and only a later one fails, hence the repeated tries.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
       !letGo && std::chrono::steady_clock::now() < until;) {
    beast::error_code ec;
    asio::write(sender, asio::buffer(piece), ec);
    letGo = static_cast<bool>(ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(letGo) << "a client that keeps sending after its answer";
}

// An answer has one time limit in all: a client that takes a little of it now and
// then, each piece well within the progress time, does not keep its connection for good.
TEST(Server, AnAnswerHasOneTimeLimitInAll) {
  // The progress time of 5 s can't be what acts here, as the client pauses only 50 ms between
  // reads. That leaves the 500 ms for the whole answer.
  ServerHarness h(Limits{.progress = std::chrono::seconds(5), .answer = std::chrono::milliseconds(500)});
  asio::io_context io;
  auto sipper = h.connectSocket(io);
  asio::write(sipper, asio::buffer(h.head("GET /assets/big.js HTTP/1.1", false)));
  // At 128 KB a read, 16 MB takes at least 128 reads, or some 6.4 s with the pauses, so the client
  // is far from done when 500 ms are up.
  std::vector<char> sip(128 * 1024);
  size_t taken = 0;
  beast::error_code ended;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !ended && std::chrono::steady_clock::now() < until;) {
    taken += sipper.read_some(asio::buffer(sip), ended);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended);
  // Receiving less than the file, even with the head counted in, shows that the connection was cut
  // midway and did not end after a complete answer.
  EXPECT_LT(taken, kBig.size());
}

TEST(Server, PastTheBoundTheIdlestConnectionGoesFirst) {
  ServerHarness h(Limits{.connections = 3});
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> idle;
  // Fills the three places one after another, each connection left idle after its page. The short
  // sleep gives them clearly different idle times, so idle[0] has waited longest and idle[2]
  // least.
  for (int i = 0; i < 3; ++i) {
    idle.push_back(h.connectSocket(io));
    asio::write(idle.back(), asio::buffer(h.head("GET / HTTP/1.1", false)));
    auto page = nextFrom(idle.back(), std::chrono::seconds(5));
    ASSERT_TRUE(page && page->starts_with("HTTP/1.1 200")) << page.value_or("(nothing)");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<asio::ip::tcp::socket> fresh;  // kept open, so each takes a place
  for (int round = 0; round < 2; ++round) {
    fresh.push_back(h.connectSocket(io));
    asio::write(fresh.back(), asio::buffer(h.head("GET /api/state HTTP/1.1", true)));
    auto state = nextFrom(fresh.back(), std::chrono::seconds(5));
    ASSERT_TRUE(state && state->starts_with("HTTP/1.1 200")) << state.value_or("(nothing)");
    // Round 0 has to cost idle[0] and round 1 idle[1]. After that idle[2] and the two fresh ones
    // fill the bound of three.
    EXPECT_TRUE(closesWithin(idle[round], std::chrono::seconds(5))) << round;
    // Silence is what passes here. A close would come back as an optional that holds an empty
    // string, which counts as true and fails the check.
    EXPECT_FALSE(nextFrom(idle[2], std::chrono::milliseconds(100))) << round;
  }
}

// Past the bound, connections that stalled give way to the page's next request, also
// when none of them waits idle: bodies that stopped coming and answers their clients
// do not read. Each request of the page that was read is answered.
TEST(Server, StalledConnectionsGiveWayToThePage) {
  // Half of the eight places go to stalled bodies and half to unread answers, so that no
  // connection is idle when the page comes.
  constexpr size_t kBound = 8;
  ServerHarness h(Limits{.connections = kBound});
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> hostile;
  // Places 0 to 3 show the right token, then send 10 of 100 promised bytes and stop.
  for (size_t i = 0; i < kBound / 2; ++i) {
    hostile.push_back(h.connectSocket(io));
    asio::write(hostile.back(),
                asio::buffer(h.head("POST /api/connect HTTP/1.1", true, "Content-Length: 100\r\n") + "{\"code\":\"k"));
  }
  for (size_t i = 0; i < kBound / 2; ++i) {
    hostile.push_back(h.connectSocket(io));
    std::string unread;
    // Four requests in one write and none with a token. Their answers would come to 64 MB, none of
    // it read, so the server gets stuck sending the first.
    for (int n = 0; n < 4; ++n) unread += h.head("GET /assets/big.js HTTP/1.1", false);
    asio::write(hostile.back(), asio::buffer(unread));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // they have stalled

  std::vector<asio::ip::tcp::socket> pages;  // kept open, so each takes a place
  // Six probes meet eight taken places. The first four can push out the four connections without a
  // token; the fifth and sixth find only stalled ones with a token and the page's own idle ones.
  // The assertion stops the test at the first probe left without an answer, before its result is
  // used further.
  for (size_t probe = 0; probe < kBound / 2 + 2; ++probe) {
    pages.push_back(h.connectSocket(io));
    asio::write(pages.back(), asio::buffer(h.head("GET /api/state HTTP/1.1", true)));
    auto state = nextFrom(pages.back(), std::chrono::seconds(3));
    ASSERT_TRUE(state && state->starts_with("HTTP/1.1 200")) << probe << ": " << state.value_or("(nothing)");
  }
  // Those that never showed the token went first, then the page's own idle ones.
  for (size_t i = kBound / 2; i < kBound; ++i) EXPECT_TRUE(closesWithin(hostile[i], std::chrono::seconds(2))) << i;
  // The first probe has been idle longest, so it is the one that makes room for the fifth.
  EXPECT_TRUE(closesWithin(pages[0], std::chrono::seconds(2)));
}

// New connections that come all at once past the bound are each answered, and each
// makes room by letting an idle one go: at most one more than the bound stay open.
TEST(Server, ABurstPastTheBoundKeepsToIt) {
  constexpr size_t kBound = 3;
  ServerHarness h(Limits{.connections = kBound});
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> sockets;
  // Connects and sends without waiting for the answer, so that calls in a row arrive as a burst.
  auto open = [&] {
    sockets.push_back(h.connectSocket(io));
    asio::write(sockets.back(), asio::buffer(h.head("GET / HTTP/1.1", false)));
  };
  // Waits for each page before opening the next, so the burst starts with the places filled by
  // idle connections.
  for (size_t i = 0; i < kBound; ++i) {
    open();
    auto page = nextFrom(sockets.back(), std::chrono::seconds(5));
    ASSERT_TRUE(page && page->starts_with("HTTP/1.1 200")) << page.value_or("(nothing)");
  }
  for (int i = 0; i < 12; ++i) open();
  // Holds pointers into sockets, so it is filled only after the last open(): growing the vector
  // would move its elements.
  std::vector<asio::ip::tcp::socket*> kept;
  for (size_t i = kBound; i < sockets.size(); ++i) {
    auto page = nextFrom(sockets[i], std::chrono::seconds(5));
    // Nothing within 5 seconds would mean that a connection was left hanging. One that closed
    // without a byte gets past this check but is not added to kept.
    ASSERT_TRUE(page) << "a new connection that waits";
    if (!page->empty()) kept.push_back(&sockets[i]);
  }
  // The first three are added whether or not they were let go; those already closed drop out in
  // the count.
  for (size_t i = 0; i < kBound; ++i) kept.push_back(&sockets[i]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last ones let go
  // An open connection with its answer taken is silent, so nextFrom gives nothing and it counts; a
  // closed one gives an empty string and does not. With a bound of 3, the count has to be 3 or 4.
  size_t stillOpen = std::ranges::count_if(
      kept, [](asio::ip::tcp::socket* socket) { return !nextFrom(*socket, std::chrono::milliseconds(50)); });
  EXPECT_LE(stillOpen, kBound + 1);
  EXPECT_GE(stillOpen, kBound);
}

// A client that does not take its answer holds up nobody, and its answer goes on
// once it reads; requests that many clients send at once, several in a row each,
// are all answered in order.
TEST(Server, ManyClientsAtOnceBesideOneThatReadsSlowly) {
  ServerHarness h;
  asio::io_context io;
  auto slow = h.connectSocket(io);
  // The answer is deliberately not read until the other clients are done.
  asio::write(slow, asio::buffer(h.head("GET /assets/big.js HTTP/1.1", false)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its answer fills what the sockets hold

  constexpr int kClients = 40, kInARow = 3;
  std::vector<asio::ip::tcp::socket> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(h.connectSocket(io));
  std::string requests;
  for (int i = 0; i < kInARow; ++i) requests += h.head("GET /api/state?n=" + std::to_string(i) + " HTTP/1.1", true);
  // The writes are finished for all 40 clients before the first answer is read, so 120 requests
  // lie before the server without any client waiting its turn.
  for (auto& client : clients) asio::write(client, asio::buffer(requests));
  for (auto& client : clients) {
    // One buffer serves the client's three answers, as reading the first may already take in part
    // of the second. A fresh buffer for each would lose those bytes.
    beast::flat_buffer buffer;
    for (int i = 0; i < kInARow; ++i) {
      http::response<http::string_body> res;
      http::read(client, buffer, res);
      EXPECT_EQ(res.result_int(), 200u);
      EXPECT_EQ(json::parse(res.body())["version"], kVersion);
    }
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> big;
  // 32 MB, since the default limit for a response would stop this 16 MB body.
  big.body_limit(2 * kBig.size());
  http::read(slow, buffer, big);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not 16 MB of text.
  EXPECT_TRUE(big.get().body() == kBig) << big.get().body().size();
  // The same connection has to take another request, which shows that the long stall did not spoil
  // it.
  asio::write(slow, asio::buffer(h.head("GET / HTTP/1.1", false)));
  http::response<http::string_body> page;
  http::read(slow, buffer, page);
  EXPECT_EQ(page.body(), kIndex);
}

// Every answer's head as HTTP clients read it: the version of the request, the
// length of the whole body (also for HEAD, which gets no body), and the connection
// kept or closed as the request asked.
TEST(Server, AnswersGiveTheirLengthAndKeepTheConnectionAsAsked) {
  ServerHarness h;
  // HTTP/1.1 keeps the connection unless asked to close, HTTP/1.0 closes it unless asked to keep
  // it. The rows take both defaults and both exceptions, then HEAD under each version, then an API
  // answer and a 404.
  struct Case {
    std::string line;
    std::string more;
    bool kept;
  } cases[] = {
      {"GET /assets/app.js HTTP/1.1", "", true},  {"GET /assets/app.js HTTP/1.1", "Connection: close\r\n", false},
      {"GET /assets/app.js HTTP/1.0", "", false}, {"GET /assets/app.js HTTP/1.0", "Connection: keep-alive\r\n", true},
      {"HEAD /assets/app.js HTTP/1.1", "", true}, {"HEAD /assets/app.js HTTP/1.0", "", false},
      {"GET /api/state HTTP/1.1", "", true},      {"GET /api/nothing HTTP/1.1", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " " + c.more);
    bool head = c.line.starts_with("HEAD");
    asio::io_context io;
    auto socket = h.connectSocket(io);
    asio::write(socket, asio::buffer(h.head(c.line, true, c.more)));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> res;
    // The parser can't know that the request was a HEAD. Without the skip it would see a length of
    // 14 and wait for a body that never comes.
    res.skip(head);
    http::read(socket, buffer, res);
    const auto& answer = res.get();
    EXPECT_EQ(answer.version(), c.line.ends_with("1.0") ? 10u : 11u);
    EXPECT_EQ(answer.keep_alive(), c.kept);
    if (c.line.find("app.js") != std::string::npos) {
      EXPECT_EQ(answer.result_int(), 200u);
      // "console.log(1)" has 14 characters. A HEAD has to announce the same length while its body
      // stays empty.
      EXPECT_EQ(answer[http::field::content_length], "14");
      EXPECT_EQ(answer.body(), head ? "" : "console.log(1)");
    } else {
      EXPECT_EQ(answer[http::field::content_length], std::to_string(answer.body().size()));
    }
    if (c.kept) {
      // The buffer is used again here, so stray bytes after the first answer, such as a body sent
      // for a HEAD, would come before this one and break its parsing.
      asio::write(socket, asio::buffer(h.head("GET / HTTP/1.1", false)));
      http::response<http::string_body> next;
      http::read(socket, buffer, next);
      EXPECT_EQ(next.body(), kIndex);
    } else {
      EXPECT_TRUE(closesWithin(socket, std::chrono::seconds(5)));
    }
  }
}

TEST(Server, BodiesAreReadOnlyBehindTheGuardAndOnlyToTheLimit) {
  ServerHarness h;
  constexpr auto kSoon = std::chrono::seconds(5);
  asio::io_context io;
  std::string megabyte = "Content-Length: " + std::to_string(kBodyLimit) + "\r\n";
  // Only heads are sent, without a byte of body, so any answer shows what the server decides
  // before reading one. Without a token the 403 comes at once, even when the client asked for a
  // go-ahead; "100 Continue" is given only once the guard has passed. The last row's Host line is
  // a second one next to the line that head writes, and that alone earns a 400.
  struct Case {
    bool token;
    std::string more, first;
  } cases[] = {
      {false, megabyte, "HTTP/1.1 403"},
      {false, megabyte + "Expect: 100-continue\r\n", "HTTP/1.1 403"},
      {true, megabyte + "Expect: 100-continue\r\n", "HTTP/1.1 100 Continue"},
      {true, "Host: " + h.server->address() + "\r\nContent-Length: 2\r\n", "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    auto socket = h.connectSocket(io);
    asio::write(socket, asio::buffer(h.head("POST /api/choices HTTP/1.1", c.token, c.more)));
    auto first = nextFrom(socket, kSoon);
    ASSERT_TRUE(first) << c.more;
    EXPECT_TRUE(first->starts_with(c.first)) << c.more << *first;
  }

  // Past the limit the answer comes at once, though the body says it goes on.
  auto socket = h.connectSocket(io);
  // Goes 50,000 bytes past the limit and leaves the JSON open. The length sent with it is larger
  // still, so a server that waited for the end would not answer.
  std::string body = R"({"code":")" + std::string(kBodyLimit + 50'000, 'x');
  asio::write(socket, asio::buffer(h.head("POST /api/connect HTTP/1.1", true, "Content-Length: 5000000\r\n") + body));
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  EXPECT_EQ(res.result_int(), 400u);
  // The same sentence that a body which is not JSON gets on this route; the size has no message of
  // its own.
  EXPECT_EQ(json::parse(res.body()), json({{"error", "Paste the connection code."}}));
}

TEST(Server, PageFilesNeedNoToken) {
  ServerHarness h;
  // The token in the second row is a made-up one and makes no difference. An unknown path under
  // /api/ gives the plain 404 without a token too, not the 403 that the known routes give.
  struct Case {
    std::string target;
    int status;
    std::string type, body;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", kIndex},
      {"/?t=whatever", 200, "text/html; charset=utf-8", kIndex},
      {"/assets/app.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
      {"/assets/missing.js", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/api/nothing", 404, "text/plain; charset=utf-8", "404 page not found\n"},
  };
  for (const Case& c : cases) {
    // The empty string as token leaves the header out altogether.
    Answer a = h.call(http::verb::get, c.target, "", "");
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.headers[http::field::content_type], c.type) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    EXPECT_EQ(a.headers["X-Content-Type-Options"], "nosniff") << c.target;
    if (c.status == 200) {
      // The page's address carries the token in its query, and this policy keeps browsers from
      // passing that address on as a referrer.
      EXPECT_EQ(a.headers["Referrer-Policy"], "no-referrer") << c.target;
    }
  }
  // This directive forbids other pages to show this one inside a frame.
  EXPECT_NE(h.get("/").headers["Content-Security-Policy"].find("frame-ancestors 'none'"), std::string_view::npos);
}

TEST(Server, EachRouteRefusesABadBodyWithItsSentence) {
  ServerHarness h;
  // Complete and well-formed JSON, so its size is what sets it apart from a body that can be read.
  std::string huge = R"({"code":")" + std::string(kBodyLimit + 10, 'x') + R"("})";
  // A route answers with its own sentence whatever is wrong with the body: a missing member, a
  // wrong type, an empty text, or text after a complete value as in null{...}. The push rows with
  // GET and PUT get the same sentence as POST, so the method does not matter there. This harness
  // is never connected, which is what the search for "smith" is told, while "%zz" already fails as
  // an escape.
  struct Case {
    http::verb method;
    std::string route, body, error;
  } cases[] = {
      {http::verb::post, "/api/push", "{}", "Choose a job to push to."},
      {http::verb::get, "/api/push", "", "Choose a job to push to."},
      {http::verb::put, "/api/push", R"({"job_id": 12})", "Choose a job to push to."},
      {http::verb::post, "/api/push", R"({"job_id": ""})", "Choose a job to push to."},
      {http::verb::post, "/api/push", R"(null{"job_id": "x"})", "Choose a job to push to."},
      {http::verb::post, "/api/connect", "not json", "Paste the connection code."},
      {http::verb::post, "/api/connect", huge, "Paste the connection code."},
      {http::verb::post, "/api/connect", std::string(kBodyLimit + 10, '['), "Paste the connection code."},
      {http::verb::post, "/api/connect", R"({"code": ""})",
       "That is not a Kerfloom connection code. In Kerfloom open Settings, Cabinet Vision, press Create connection "
       "code, and paste the whole code here."},
      {http::verb::post, "/api/create-job", "[1]", "Type a name for the new job."},
      {http::verb::post, "/api/create-job", R"({"name": "  "})", "Type a name for the new job."},
      {http::verb::post, "/api/choices", "{}", "Choose how much of the dimensioning the drawings keep."},
      {http::verb::post, "/api/choices", "nope", "The request body is not a JSON object."},
      {http::verb::post, "/api/choices", R"(null {"markup":"all"})", "The request body is not a JSON object."},
      {http::verb::post, "/api/choices", R"({"markup":"all","viewer":"yes"})",
       "The member \"viewer\" of the request body must be true or false."},
      {http::verb::post, "/api/open", "", "Nothing to open."},
      {http::verb::post, "/api/open", R"({"url": "https://app.kerfloom.test/jobs/1"})",
       "That page is not part of the connected Kerfloom account, so it was not opened."},
      {http::verb::get, "/api/search?q=smith", "", "This PC is not connected to Kerfloom yet."},
      {http::verb::get, "/api/search?q=%zz", "", "The search text could not be read. Type it again."},
  };
  for (const Case& c : cases) {
    Answer a = h.call(c.method, c.route, c.body);
    // The message shows only 40 characters of the body, as some rows are longer than kBodyLimit.
    EXPECT_EQ(a.status, 400) << c.route << " " << c.body.substr(0, 40);
    // Comparing the whole object means that an extra member next to the error would fail as well.
    EXPECT_EQ(a.parsed(), json({{"error", c.error}})) << c.route << " " << c.body.substr(0, 40);
  }
}

TEST(Server, SuggestWithoutAJobIsAnEmptyList) {
  ServerHarness h;
  h.app->Refresh(Context::background());
  // The body is not JSON and the answer is still 200, so this route does not depend on it.
  Answer a = h.post("/api/suggest", "ignored");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"jobs\":[]}\n");
}

TEST(Server, ConnectSearchCreatePushAndUnlink) {
  ServerHarness h;
  h.report = test::report(2, {{"Job Name", "Smith kitchen"}});
  h.app->Refresh(Context::background());
  Answer connected = h.post("/api/connect", json{{"code", test::connectionCode()}}.dump());
  ASSERT_EQ(connected.status, 200) << connected.body;
  EXPECT_EQ(connected.parsed()["account"], "Shop One");

  // The space in the id is there to test escaping: the review address has to carry it as "a%20b",
  // while the JSON keeps "a b".
  h.service.addJob("a b", "J-5", "Smith kitchen");
  // Two q parameters: the first one counts, and its plus sign stands for a space.
  Answer found = h.get("/api/search?q=Smith+kitchen&q=other");
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(found.parsed()["jobs"][0]["why"], "");
  // The service gets the search text encoded anew, with the limit in front and without the second
  // q.
  EXPECT_EQ(h.service.sentTo("GET", "/v1/jobs").back().query, "limit=12&q=Smith+kitchen");

  Answer made = h.post("/api/create-job", R"({"name":"Smith kitchen 2"})");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.parsed()["name"], "Smith kitchen 2");

  Answer pushed = h.post("/api/push", R"({"job_id":"a b"})");
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  EXPECT_EQ(pushed.parsed()["review_url"], "https://app.kerfloom.test/jobs/a%20b?import=imp-1");
  EXPECT_EQ(pushed.parsed()["job"]["job_id"], "a b");
  // The push also linked the job, so the state now names its reference; the unlink below has to
  // take that away again.
  EXPECT_EQ(h.get("/api/state").parsed()["link"]["reference"], "J-5");
  EXPECT_TRUE(h.post("/api/unlink", "").parsed()["link"].is_null());
}

TEST(Server, PushRefusedKeyAnswers401) {
  ServerHarness h;
  h.report = test::report(2, {{"Job Name", "Kitchen"}});
  h.app->Refresh(Context::background());
  h.connect();
  for (int status : {401, 403}) {
    h.service.refuse["/v1/jobs/"] = status;
    Answer a = h.post("/api/push", R"({"job_id":"x"})");
    // Only the service's 401, a key it did not accept, reaches the page as 401. Its 403 becomes a
    // 400 with a sentence of its own.
    EXPECT_EQ(a.status, status == 401 ? 401 : 400);
    EXPECT_TRUE(
        a.parsed()["error"].get<std::string>().starts_with(status == 401 ? "Kerfloom did not accept" : "This PC"));
  }
}

TEST(Server, OpenOnlyTheConnectedAccountsPages) {
  ServerHarness h;
  h.connect();
  // One row is opened: the host matches without regard to case, and path, query and fragment are
  // allowed. The others differ from it in port, scheme or host, or carry a user part, even an
  // empty one, a backslash, a blank, a control character or a wide space. Backslashes are refused
  // wherever they stand, as URL parsers disagree on whether they count as slashes.
  struct Case {
    std::string url;
    bool opened;
  } cases[] = {
      {"https://APP.kerfloom.test/jobs/a%20b?import=x#top", true},
      {"https://app.kerfloom.test:8443/jobs/1", false},
      {"http://app.kerfloom.test/jobs/1", false},
      {"https://evil.test/jobs/1", false},
      {"javascript:alert(1)", false},
      {"https://evil.test\\@app.kerfloom.test/jobs/1", false},
      {"https://user:pw@app.kerfloom.test/jobs/1", false},
      {"https://@app.kerfloom.test/jobs/1", false},
      {"https:\\\\app.kerfloom.test/jobs/1", false},
      {"https://app.kerfloom.test/jobs/1\\x", false},
      {" https://app.kerfloom.test/jobs/1", false},
      {"https://app.kerfloom.test/jobs/\t1", false},
      {"https://app.kerfloom.test/jobs/1\r\nx", false},
      {"https://app.kerfloom.test/jobs/1\u3000", false},
  };
  for (const Case& c : cases) {
    // Emptied for each row, so that what is found afterwards comes from this request alone.
    h.browser.opened.clear();
    Answer a = h.post("/api/open", json{{"url", c.url}}.dump());
    if (c.opened) {
      EXPECT_EQ(a.status, 200) << c.url;
      EXPECT_EQ(a.parsed(), json({{"ok", true}}));
      // The browser gets the address exactly as sent, with the capitals still in the host.
      EXPECT_EQ(h.browser.opened, (std::vector<std::string>{"https://APP.kerfloom.test/jobs/a%20b?import=x#top"}));
    } else {
      EXPECT_EQ(a.status, 400) << c.url;
      EXPECT_TRUE(h.browser.opened.empty()) << c.url;
    }
  }
  // Set only after the loop, since it makes opening fail. The page is told what the user can do
  // and not the system's own message.
  h.browser.refusal = Error("The system cannot find the file specified.");
  EXPECT_EQ(h.post("/api/open", R"({"url":"https://app.kerfloom.test/"})").parsed()["error"],
            "Windows could not open the browser. Open Kerfloom yourself and go to the job.");
}

TEST(Server, APushWhileOneRunsIsRefusedAndSendsNothing) {
  ServerHarness h;
  h.report = test::report(2, {{"Job Name", "Kitchen"}});
  h.app->Refresh(Context::background());
  h.connect();
  h.service.addJob("x", "J-1", "Kitchen");
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first = true;
  h.service.beforeAnswer = [&](const Context&, const test::FakeService::Sent&) {
    // exchange hands the old value to just one caller, so a single service call is held and the
    // later ones go through. It also keeps the promise from being set twice, which would throw.
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  };
  auto running = std::async(std::launch::async, [&] { return h.post("/api/push", R"({"job_id":"x"})"); });
  entered.get_future().wait();
  // Counted while the running push is held inside a service call, so any growth has to come from
  // the presses below.
  size_t sent = h.service.sent().size();
  for (int press = 0; press < 3; ++press) {
    Answer again = h.post("/api/push", R"({"job_id":"x"})");
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.parsed(), json({{"error", "A push is already running. Wait for it to finish, then push again."}}));
  }
  EXPECT_EQ(h.service.sent().size(), sent);
  // Has to come before running.get(), which would otherwise wait for a push that nobody lets go
  // on.
  release.set_value();
  EXPECT_EQ(running.get().status, 200);
  // One import for the whole time, so the three refused presses were not put off and sent later.
  EXPECT_EQ(h.service.sentTo("POST", "/v1/jobs/x/imports/").size(), 1u);
  EXPECT_EQ(h.post("/api/push", R"({"job_id":"x"})").status, 200);  // the next push runs
}

TEST(Server, StateIsAnsweredWhileAPushRunsAndADroppedPushIsCancelled) {
  // The client drops the connection as it is, or after it sent the start of its
  // next request, which the server keeps for later.
  for (std::string more : {"", "GET /api/state HTTP/1.1\r\n"}) {
    ServerHarness h;
    h.report = test::report(2, {{"Job Name", "Kitchen"}});
    h.app->Refresh(Context::background());
    h.connect();
    std::promise<void> entered;
    std::promise<bool> cancelled;
    h.service.beforeAnswer = [&](const Context& ctx, const test::FakeService::Sent&) {
      // Both promises can be set only once, so the hook is made for a single service call: the
      // push is held at its first one and ends there.
      entered.set_value();
      cancelled.set_value(ctx.waitFor(std::chrono::seconds(20)));
    };

    asio::io_context io;
    // Sent by hand, because call would block until the answer and could not drop the connection
    // midway.
    auto socket = h.connectSocket(io);
    http::request<http::string_body> req(http::verb::post, "/api/push", 11);
    req.set(http::field::host, h.server->address());
    req.set("X-Push-Token", h.token);
    req.body() = R"({"job_id":"x"})";
    req.prepare_payload();
    http::write(socket, req);
    entered.get_future().wait();

    // These go over connections of their own while the push is still held in the service.
    EXPECT_EQ(h.get("/api/state").status, 200);
    Answer progress = h.get("/api/progress");
    EXPECT_EQ(progress.status, 200);
    EXPECT_EQ(nlohmann::json::parse(progress.body)["running"], true) << progress.body;
    // Leaves the server with the start of a head to keep, so it has to notice the close behind
    // bytes that it already took in.
    if (!more.empty()) asio::write(socket, asio::buffer(more));
    socket.close();
    auto result = cancelled.get_future();
    // The hook waits up to 20 seconds and this only 10, so a wait that merely ran out can't pass
    // for a cancelled one.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << more;
    EXPECT_TRUE(result.get()) << more;
  }
}

// The page gives a request up: its window closed during a push, or a newer search took
// the place of one. Nobody reads the failure then, and the log does not call it one.
TEST(Server, ARequestThePageGaveUpIsNotLoggedAsFailed) {
  struct Case {
    http::verb method;
    std::string target;
    std::string body;
    std::string logged;  // the line, empty for none
  } cases[] = {
      {http::verb::post, "/api/push", R"({"job_id":"x"})", "push stopped: the window was closed during the push"},
      {http::verb::get, "/api/search?q=Smith", "", ""},
  };
  for (const Case& c : cases) {
    ServerHarness h;
    h.report = test::report(2, {{"Job Name", "Kitchen"}});
    h.app->Refresh(Context::background());
    h.connect();
    std::promise<void> entered;
    h.service.beforeAnswer = [&](const Context& ctx, const test::FakeService::Sent&) {
      entered.set_value();
      // Ends early once the request is cancelled; the 20 seconds only bound the test when that
      // does not happen.
      ctx.waitFor(std::chrono::seconds(20));
    };
    asio::io_context io;
    auto socket = h.connectSocket(io);
    http::request<http::string_body> req(c.method, c.target, 11);
    req.set(http::field::host, h.server->address());
    req.set("X-Push-Token", h.token);
    req.body() = c.body;
    req.prepare_payload();
    http::write(socket, req);
    entered.get_future().wait();
    socket.close();
    h.server.reset();  // waits for the request to end

    // Read after the server is gone, so nothing more can be written to it. A log that can't be
    // read counts as empty, which suits the search row, where no line is expected.
    std::string log = readFile(h.appData.settings() / "push.log").value_or("");
    EXPECT_EQ(log.find("request failed"), std::string::npos) << c.target << "\n" << log;
    if (!c.logged.empty()) {
      // The blank in front and the line end behind make sure that the log line ends with exactly
      // this text.
      EXPECT_NE(log.find(" " + c.logged + "\r\n"), std::string::npos) << c.target << "\n" << log;
    }
  }
}

// Holds the next refresh in its read of Cabinet Vision, the App's lock held, until let
// go; later refreshes read at once.
class HeldRead {
 public:
  // The hook holds a pointer to this object and stays set in the harness, so the harness must not
  // read again once this object is gone. It catches the first read after it is made, so a refresh
  // meant as mere preparation has to run before.
  explicit HeldRead(test::AppHarness& h) {
    h.whileReading = [this] {
      if (!first_.exchange(false)) return;
      reading_.set_value();
      released_.wait();
    };
  }
  // A copy would leave the hook pointing at the first object.
  HeldRead(const HeldRead&) = delete;
  HeldRead& operator=(const HeldRead&) = delete;
  // Lets a held refresh go on when a test leaves early.
  ~HeldRead() { letGo(); }

  // Whether the refresh began its read within `wait`.
  bool reading(std::chrono::seconds wait) { return started_.wait_for(wait) == std::future_status::ready; }

  void letGo() {
    // Tests call letGo themselves and the destructor calls it again. Setting a promise twice
    // throws, so only the first call gets through.
    std::call_once(once_, [this] { release_.set_value(); });
  }

 private:
  // The promises stand before the futures because members are initialised in this order, and the
  // futures are drawn from them.
  std::promise<void> reading_, release_;
  std::future<void> started_ = reading_.get_future();
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> first_ = true;
  std::once_flag once_;
};

TEST(Server, PageFilesAreAnsweredWhileManyStatesWaitForARefresh) {
  ServerHarness h;
  h.report = test::report(2, {{"Job Name", "Kitchen"}});
  HeldRead held(h);
  auto refresh = std::async(std::launch::async, [&] { return h.get("/api/refresh"); });
  // From here on the refresh is known to be inside its read, so the requests that follow do meet
  // it.
  ASSERT_TRUE(held.reading(std::chrono::seconds(10)));
  // Each of these waits for the refresh, as the page's state must; more of them
  // than the server has threads for its connections.
  std::vector<std::future<Answer>> states;
  for (int i = 0; i < 8; ++i) states.push_back(std::async(std::launch::async, [&] { return h.get("/api/state"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let them reach the server

  // Asked in a thread of its own so that the wait for it can have a limit.
  auto page = std::async(std::launch::async, [&] { return h.get("/"); });
  ASSERT_EQ(page.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(page.get().status, 200);
  // Released before any get(), since neither the refresh nor the states can finish while the read
  // is held.
  held.letGo();
  EXPECT_EQ(refresh.get().status, 200);
  for (auto& state : states) {
    Answer a = state.get();
    EXPECT_EQ(a.status, 200);
    // No refresh ran before the held one, so the name shows that these states did wait for it.
    EXPECT_EQ(a.parsed()["job"]["name"], "Kitchen");
  }
}

TEST(Server, APushDoesNotWaitBehindSearchesOnASlowService) {
  ServerHarness h;
  h.report = test::report(2, {{"Job Name", "Kitchen"}});
  h.app->Refresh(Context::background());
  h.connect();
  h.service.addJob("x", "J-1", "Kitchen");
  std::mutex mu;
  std::condition_variable changed;
  int searching = 0;
  bool slow = true;
  h.service.beforeAnswer = [&](const Context&, const test::FakeService::Sent& sent) {
    // Only searches carry q=, so the calls of the push pass the hook untouched.
    if (sent.query.find("q=") == std::string::npos) return;
    std::unique_lock lock(mu);
    ++searching;
    changed.notify_all();
    // The lock is given up while waiting, so further searches can enter and be counted.
    changed.wait(lock, [&] { return !slow; });
  };
  // More searches than can run at once, each left waiting by the service.
  std::vector<std::future<Answer>> searches;
  for (int i = 0; i < 8; ++i) {
    searches.push_back(std::async(std::launch::async, [&, i] { return h.get("/api/search?q=k" + std::to_string(i)); }));
  }
  {
    std::unique_lock lock(mu);
    // Four searches held at the service are enough to go on. The others may be waiting in the
    // server or still on their way.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return searching >= 4; }));
  }

  auto push = std::async(std::launch::async, [&] { return h.post("/api/push", R"({"job_id":"x"})"); });
  // Kept and checked only after the searches are let go. An assertion here would leave the test
  // while they are held, and the futures' destructors would wait for them.
  bool pushed = push.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  {
    // Changed under the mutex, so that a search between its check and its sleep can't miss the
    // wake-up.
    std::lock_guard lock(mu);
    slow = false;
  }
  changed.notify_all();
  ASSERT_TRUE(pushed);
  EXPECT_EQ(push.get().status, 200);
  for (auto& search : searches) EXPECT_EQ(search.get().status, 200);
}

// With four service calls held, a state asked while a refresh reads Cabinet Vision
// waits for that read on the read lane, not behind the service calls.
TEST(Server, ReadingCabinetVisionDoesNotWaitBehindHeldServiceCalls) {
  ServerHarness h;
  h.report = test::report(2, {{"Job Name", "Kitchen"}, {"CVJFile", "C:\\Jobs\\Kitchen.cvj"}});
  h.app->Refresh(Context::background());
  h.connect();
  std::mutex mu;
  std::condition_variable changed;
  int held = 0;
  bool slow = true;
  h.service.beforeAnswer = [&](const Context&, const test::FakeService::Sent& sent) {
    if (sent.query.find("q=") == std::string::npos) return;
    std::unique_lock lock(mu);
    ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return !slow; });
  };
  // Made after the refresh above, as it would otherwise have held that one.
  HeldRead read(h);
  std::vector<std::future<Answer>> searches;
  // Declared before letGo and so destroyed after it. Futures from std::async wait for their thread
  // when destroyed, and by then everything held has been released.
  std::future<Answer> refresh, state;
  auto letSearches = [&] {
    std::lock_guard lock(mu);
    slow = false;
    changed.notify_all();
  };
  // Lets everything go before the answers are awaited, also when a check fails early.
  struct LetGo {
    std::function<void()> go;
    // Runs at the normal end too, after the test has released both by hand. Repeating either
    // release does nothing.
    ~LetGo() { go(); }
  } letGo{[&] {
    read.letGo();
    letSearches();
  }};

  for (int i = 0; i < 4; ++i) {
    searches.push_back(std::async(std::launch::async, [&, i] { return h.get("/api/search?q=k" + std::to_string(i)); }));
  }
  {
    std::unique_lock lock(mu);
    // All four searches have to sit in the service before the refresh starts, or the test would
    // not show what it is for.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held == 4; }));
  }
  refresh = std::async(std::launch::async, [&] { return h.get("/api/refresh"); });
  ASSERT_TRUE(read.reading(std::chrono::seconds(10)));
  // The refresh holds the App: this state can't be answered at once and must wait.
  state = std::async(std::launch::async, [&] { return h.get("/api/state"); });
  EXPECT_EQ(state.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "answered before the read";
  // Lets go of the read alone. The four searches stay held until both answers below are ready, so
  // neither of them can have needed a search to finish.
  read.letGo();
  ASSERT_EQ(refresh.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(state.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "waited behind the service calls";
  letSearches();
  EXPECT_EQ(refresh.get().parsed()["job"]["name"], "Kitchen");
  EXPECT_EQ(state.get().parsed()["job"]["name"], "Kitchen");
  for (auto& search : searches) EXPECT_EQ(search.get().status, 200);
}

#ifndef _WIN32
// The settings folder on a share that stopped answering: the state or the suggestions
// whose look at the file waits for it hold up no other answer. Every other state, the
// page's files and a push's progress are answered, each on a connection of its own.
TEST(Server, ASettingsFileWhoseReadHangsHoldsUpNoOtherAnswer) {
  using namespace std::chrono_literals;
  for (std::string first : {"/api/state", "/api/suggest"}) {
    SCOPED_TRACE(first);
    ServerHarness h;
    h.connect();
    // Read before the hanging file takes over this path, as it is handed back as the file's
    // content at the end.
    const std::string saved = readFile(h.app->settings().path()).value();
    // Made before the file, which lets their reads go when the test ends early.
    std::future<Answer> looking;
    std::vector<std::future<Answer>> answers;
    test::HangingFile hanging(h.app->settings().path());
    ASSERT_TRUE(hanging.made());

    looking = std::async(std::launch::async, [&] { return h.get(first); });
    // The first request is now stuck in its read of the file, so the ones below run beside a real
    // hang.
    ASSERT_TRUE(hanging.reading(10s));
    for (std::string target : {"/api/state", "/", "/api/progress", "/api/state"}) {
      // Takes target by value, as the loop variable is gone before the future's thread is sure to
      // be done with it.
      answers.push_back(std::async(std::launch::async, [&h, target] { return h.get(target); }));
      ASSERT_EQ(answers.back().wait_for(5s), std::future_status::ready) << target;
      Answer a = answers.back().get();
      EXPECT_EQ(a.status, 200) << target;
      if (target == "/api/state") {
        // The file gives no answer at this point, so the account has to come from what the App
        // already knew.
        EXPECT_EQ(a.parsed()["account"], "Shop One") << a.body;
      }
    }
    // Gives the held read the saved settings, so the first request can finish with a normal
    // answer.
    hanging.answer(saved);
    ASSERT_EQ(looking.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(looking.get().status, 200);
  }
}
#endif

}  // namespace
}  // namespace kl::app
