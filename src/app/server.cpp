#include "app/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <iterator>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/body.h"
#include "app/routes.h"
#include "base/cores.h"
#include "base/secure.h"
#include "sys/socket_wait.h"

namespace kl::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kBodyPiece = 64 * 1024;
constexpr size_t kFirstPiece = 4096;
constexpr size_t kTokenBytes = 24;
// Room for an answer's head, which holds a few short headers.
constexpr size_t kHeadRoom = 512;
// How long a closing connection keeps reading what the client still sends, so that
// the client reads the answer before the connection is reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr Clock::time_point kNever = Clock::time_point::max();
// A connection that has sent or taken nothing for this long counts as stalled when
// one must give way: the page's own requests come whole within milliseconds.
constexpr auto kStalled = std::chrono::milliseconds(250);
// A connection's place in the order of giving way; kStays for one that must not.
using Yield = std::uint64_t;
constexpr Yield kStays = std::numeric_limits<Yield>::max();

Reply plain(int status, std::string text) {
  return Reply{
      status, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}, std::move(text)};
}

// The threads of the requests that may take minutes (a push, a search that waits
// on the service): small fixed pools apart from the thread that serves the
// connections, so that they never hold up the quick requests, and no request waits
// for a thread to start (a millisecond and more under Windows). A push has a pool of
// its own, and so does reading the design program, so that searches that a slow
// service keeps waiting never delay either. When the
// server goes, the requests' contexts end and it waits for the requests that still
// run.
class Workers {
 public:
  const Context& root() const { return root_; }

  void run(Lane lane, std::function<void()> work) { asio::post(pool(lane), std::move(work)); }

  void stop() {
    root_.cancel();
    slow_.join();
    reads_.join();
    pushes_.join();
  }

 private:
  asio::thread_pool& pool(Lane lane) {
    switch (lane) {
      case Lane::push:
        return pushes_;
      case Lane::quick:  // a state that waits for a read or a save
      case Lane::read:
        return reads_;
      case Lane::slow:
        break;
    }
    return slow_;
  }

  // They mostly wait on the service.
  static constexpr size_t kSlowThreads = 4;
  // The App reads the design program one read at a time.
  static constexpr size_t kReadThreads = 1;
  // One push runs at a time; the second answers at once that one is running.
  static constexpr size_t kPushThreads = 2;

  Context root_ = Context::background().withCancel();
  asio::thread_pool slow_{kSlowThreads};
  asio::thread_pool reads_{kReadThreads};
  asio::thread_pool pushes_{kPushThreads};
};

class Connection;

// A request that ran on a worker, with its answer, for the thread that serves its
// connection.
struct Finished {
  Connection* connection;
  Reply reply;
};

// How other threads reach a loop: a connected pair of loopback sockets whose
// receiving end is in the loop's wait, and what was handed over meanwhile.
class Inbox {
 public:
  struct Mail {
    std::vector<Finished> finished;
    std::vector<tcp::socket> arrived;  // new connections for this loop
    int letGo = 0;                     // connections to close for new ones
    bool empty() const { return finished.empty() && arrived.empty() && letGo == 0; }
  };

  explicit Inbox(asio::io_context& io) : receiver_(io), sender_(io) {}

  Result<> open(asio::io_context& io) {
    beast::error_code ec;
    tcp::acceptor pairing(io);
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    pairing.open(endpoint.protocol(), ec);
    if (!ec) pairing.bind(endpoint, ec);
    if (!ec) pairing.listen(1, ec);
    if (!ec) sender_.connect(pairing.local_endpoint(ec), ec);
    // Another program may connect to the pairing port first; only our own end is
    // taken.
    while (!ec) {
      pairing.accept(receiver_, ec);
      if (ec || receiver_.remote_endpoint(ec) == sender_.local_endpoint(ec)) break;
      receiver_.close(ec);
    }
    if (!ec) sender_.set_option(tcp::no_delay(true), ec);
    if (!ec) sender_.non_blocking(true, ec);
    if (!ec) receiver_.non_blocking(true, ec);
    if (ec) return fail("could not make the server's wake-up sockets: {}", ec.message());
    return {};
  }

  std::uintptr_t handle() { return static_cast<std::uintptr_t>(receiver_.native_handle()); }

  // From any thread. One byte wakes the loop for all that comes until it takes it.
  void post(Finished finished) {
    std::lock_guard lock(mu_);
    ringFirst();
    mail_.finished.push_back(std::move(finished));
  }
  void hand(tcp::socket socket) {
    std::lock_guard lock(mu_);
    ringFirst();
    mail_.arrived.push_back(std::move(socket));
  }
  void askToLetGo() {
    std::lock_guard lock(mu_);
    ringFirst();
    ++mail_.letGo;
  }
  // Wakes the loop with no mail, to look at the bound again.
  void nudge() {
    std::lock_guard lock(mu_);
    ringFirst();
  }
  void stop() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    ring();
  }
  bool stopping() const { return stopping_; }

  // On the loop's thread once the receiving end is readable. The bytes go first, so
  // that what is posted after them rings again.
  Mail take() {
    std::array<char, 256> bytes;
    beast::error_code ec;
    while (!ec) receiver_.receive(asio::buffer(bytes), 0, ec);
    std::lock_guard lock(mu_);
    return std::exchange(mail_, {});
  }

 private:
  void ringFirst() {
    if (mail_.empty()) ring();
  }
  void ring() {
    char byte = 0;
    beast::error_code ignored;  // a full pipe already rings
    sender_.send(asio::buffer(&byte, 1), 0, ignored);
  }

  tcp::socket receiver_;
  tcp::socket sender_;
  std::mutex mu_;
  Mail mail_;
  std::atomic<bool> stopping_ = false;
};

// One client connection: reads a request, answers it at once or runs it on a worker
// while it watches for the client going away, writes the answer, and reads the next
// one. Only the serving thread touches it; a worker gets the request, not the
// connection.
class Connection {
 public:
  enum class Phase {
    next,       // a kept connection waiting for its next request
    header,     // reading a request's header
    body,       // reading its body
    running,    // on a worker
    writing,    // an answer the socket did not take whole
    lingering,  // closing: the client's last bytes are dropped
  };

  explicit Connection(tcp::socket socket) : socket(std::move(socket)) {}

  // What the connection waits for now.
  bool wantsRead() const { return phase == Phase::running ? watching : phase != Phase::writing; }
  bool wantsWrite() const { return phase == Phase::writing; }

  tcp::socket socket;
  Phase phase = Phase::header;
  beast::flat_buffer buffer;  // read and not yet parsed
  std::optional<http::request_parser<http::buffer_body>> parser;
  Request request;
  std::string body;
  bool truncated = false;
  bool keepAlive = false;
  bool head = false;
  unsigned version = 11;
  std::string out;  // the answer being written, from `sent` on
  size_t sent = 0;
  bool thenReadBody = false;                  // what is written is "100 Continue"
  bool pending = false;                       // the next request is in the buffer already
  std::optional<Context> context;             // of the request on a worker
  bool watching = false;                      // for the client going away while the request runs
  bool vouched = false;                       // a request of it carried the page's token
  Clock::time_point lastByte = Clock::now();  // read or written
  Clock::time_point deadline = kNever;
  bool closed = false;
};

// Which connection gives way to a new one past the bound: the lowest first. Those
// that never showed the page's token go before the page's own, stalled ones before
// those that move, and among equals the one whose last byte is oldest. A request
// that was read is never dropped for it: a running request and a tokened answer stay
// (an answer has a time limit of its own).
Yield yieldOrder(const Connection& c, Clock::time_point now) {
  using enum Connection::Phase;
  if (c.closed || c.pending || c.phase == running || (c.phase == writing && c.vouched && !c.thenReadBody)) {
    return kStays;
  }
  bool stalled = now - c.lastByte >= kStalled;
  Yield rank = 0;
  if (c.phase == next || c.phase == lingering)
    rank = c.vouched ? 1 : 0;
  else if (!stalled)
    rank = 3;
  else
    rank = c.vouched ? 2 : 0;
  constexpr int kRankShift = 58;  // below it, 2^58 ns of the steady clock: nine years
  auto since = static_cast<Yield>(c.lastByte.time_since_epoch().count()) & ((Yield{1} << kRankShift) - 1);
  return rank << kRankShift | since;
}

class PageServer;

// One of the threads that serve the connections: it waits for all of its own at
// once, then reads, answers and writes without blocking on those that are ready.
// Under Windows, overlapped I/O through a completion port costs several trips into
// the system for each read and for each thread it wakes; one wait over the sockets
// costs a few, shared by every connection that is ready at once, and a plain read
// or write costs what the call itself does. The quick requests are answered on the
// loop's thread, in the order they come; the others run on the workers. The first
// loop also takes the new connections and gives each to the loop with the fewest.
class Loop {
 public:
  Loop(PageServer& server, bool accepts);

  ~Loop() { stop(); }

  Result<> open();
  void start(Routes& routes) {
    routes_ = &routes;
    thread_ = std::thread([this] { serve(); });
  }
  // Once the workers have stopped: their answers reach their connections first.
  void stop() {
    inbox_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // From the first loop, with the count already raised for it; directly when this
  // is that loop.
  void take(tcp::socket socket, const Loop& from) {
    if (&from == this) return adopt(std::move(socket));
    inbox_.hand(std::move(socket));
  }
  // Closes the connection that gives way first, for a new one past the bound.
  void letOneGo(const Loop& from) {
    if (&from == this) return closeFirstToYield();
    inbox_.askToLetGo();
  }

  // From another loop that let one go: the next new connection is taken now.
  void nudge() { inbox_.nudge(); }

  // What the first loop reads of the others for the bound: how many connections are
  // open, counted from their hand-over, where its first to give way stands in the
  // order of yieldOrder, and how many requests to let one go this loop has still to
  // serve.
  std::atomic<size_t> count = 0;
  std::atomic<Yield> firstToYield = kStays;
  std::atomic<int> asked = 0;

 private:
  enum class Got { bytes, nothing, end };

  // After the system refused something (memory, sockets), the wait or the listener
  // rests for a moment rather than spin.
  static constexpr auto kRest = std::chrono::milliseconds(50);

  void serve() {
    std::vector<sys::SocketWait> waits;
    std::vector<Connection*> waiting;
    while (!inbox_.stopping()) {
      if (accepts_) keepToTheBound();
      Clock::time_point now = Clock::now();
      waits.assign(1, {.socket = inbox_.handle(), .read = true});
      Clock::time_point soonest = restUntil_ > now ? restUntil_ : kNever;
      bool listening = accepts_ && now >= restUntil_ && room();
      if (listening) {
        waits.push_back({.socket = static_cast<std::uintptr_t>(acceptor_.native_handle()), .read = true});
      } else if (accepts_) {
        // Room made by the other loops is looked for again soon.
        soonest = std::min(soonest, now + kRest);
      }
      waiting.clear();
      for (Connection& c : open_) {
        soonest = std::min({soonest, c.pending ? now : c.deadline, stallsAt(c, now)});
        if (!c.wantsRead() && !c.wantsWrite()) continue;
        waits.push_back({.socket = static_cast<std::uintptr_t>(c.socket.native_handle()),
                         .read = c.wantsRead(),
                         .write = c.wantsWrite()});
        waiting.push_back(&c);
      }
      auto limit = soonest == kNever
                       ? std::chrono::milliseconds(-1)
                       : std::chrono::ceil<std::chrono::milliseconds>(std::max(soonest - now, Clock::duration::zero()));
      if (!sys::waitForSockets(waits, limit)) {
        std::this_thread::sleep_for(kRest);
        continue;
      }
      if (waits[0].readable) takeMail();
      size_t first = listening ? 2 : 1;
      for (size_t i = first; i < waits.size(); ++i) {
        if (waits[i].readable || waits[i].writable)
          serveReady(*waiting[i - first], waits[i].readable, waits[i].writable);
      }
      if (listening && waits[1].readable) acceptWhileRoom();
      for (Connection& c : open_) {
        if (c.pending && !c.closed) readHeader(c);
      }
      now = Clock::now();
      for (Connection& c : open_) {
        if (!c.closed && c.deadline <= now) close(c);
      }
      open_.remove_if([](const Connection& c) { return c.closed; });
      publishFirstToYield();
    }
  }

  // A request to let one go comes before the new connections, which must not be
  // taken for it.
  void takeMail() {
    Inbox::Mail mail = inbox_.take();
    if (mail.letGo > 0) {
      for (; mail.letGo > 0; --mail.letGo) {
        closeFirstToYield();
        --asked;  // after the close, so that the counts read after it are current
      }
      roomMade();
    }
    for (tcp::socket& socket : mail.arrived) adopt(std::move(socket));
    for (Finished& f : mail.finished) finish(*f.connection, std::move(f.reply));
  }

  void adopt(tcp::socket socket) { readHeader(open_.emplace_back(std::move(socket))); }

  bool room() const;
  void keepToTheBound();
  void roomMade();
  void acceptWhileRoom();

  void closeFirstToYield() {
    Clock::time_point now = Clock::now();
    Connection* first = nullptr;
    Yield lowest = kStays;
    for (Connection& c : open_) {
      Yield order = yieldOrder(c, now);
      if (order < lowest) {
        lowest = order;
        first = &c;
      }
    }
    if (first != nullptr) close(*first);
    // Before the request to let one go counts as served: the next one must not find
    // the connection just closed.
    publishFirstToYield();
  }

  void publishFirstToYield() {
    Clock::time_point now = Clock::now();
    Yield lowest = kStays;
    for (const Connection& c : open_) lowest = std::min(lowest, yieldOrder(c, now));
    firstToYield = lowest;
  }

  // When a connection that moves would count as stalled, so that what the loop
  // publishes for the bound is current; never for one that cannot give way.
  static Clock::time_point stallsAt(const Connection& c, Clock::time_point now) {
    if (yieldOrder(c, now) == kStays || now - c.lastByte >= kStalled) return kNever;
    return c.lastByte + kStalled;
  }

  Got receive(Connection& c, size_t most) {
    beast::error_code ec;
    size_t n = c.socket.receive(c.buffer.prepare(most), 0, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return Got::nothing;
    if (ec || n == 0) return Got::end;
    c.buffer.commit(n);
    c.lastByte = Clock::now();
    return Got::bytes;
  }

  void serveReady(Connection& c, bool readable, bool writable) {
    if (c.closed) return;
    using enum Connection::Phase;
    switch (c.phase) {
      case writing:
        if (writable) send(c);
        return;
      case running:
        if (readable) watchHangUp(c);
        return;
      case lingering:
        if (!readable) return;
        c.buffer.clear();
        if (receive(c, kFirstPiece) == Got::end) close(c);
        c.buffer.clear();
        return;
      case next:
      case header:
      case body:
        if (!readable) return;
        switch (receive(c, c.phase == body ? kBodyPiece : kFirstPiece)) {
          case Got::end:
            return close(c);
          case Got::nothing:
            return;
          case Got::bytes:
            break;
        }
        if (c.phase == next) return readHeader(c);
        if (c.phase == header) return parseHeader(c);
        expiresAfter(c, limits_.progress);
        return readBody(c);
    }
  }

  // Every wait of a connection has a time limit; the serving thread wakes for the
  // soonest.
  static void expiresAfter(Connection& c, std::chrono::milliseconds limit) { c.deadline = Clock::now() + limit; }

  // The header time starts with a request's first bytes.
  void readHeader(Connection& c) {
    c.pending = false;
    c.phase = Connection::Phase::header;
    c.parser.emplace();
    c.parser->body_limit(std::numeric_limits<std::uint64_t>::max());  // the body is cut at kBodyLimit below
    c.parser->header_limit(kHeaderLimit);
    c.body.clear();
    c.truncated = false;
    expiresAfter(c, limits_.header);
    parseHeader(c);
  }

  // Parses the header from what has come so far; more is read while it is not whole.
  void parseHeader(Connection& c) {
    while (c.buffer.size() > 0 && !c.parser->is_header_done()) {
      beast::error_code ec;
      size_t used = c.parser->put(c.buffer.data(), ec);
      c.buffer.consume(used);
      if (ec == http::error::need_more || (!ec && used == 0)) break;
      if (ec) return close(c);
    }
    if (c.parser->is_header_done()) onHeader(c);
  }

  void onHeader(Connection& c) {
    c.deadline = kNever;
    auto& req = c.parser->get();
    c.keepAlive = req.keep_alive();
    c.version = req.version();
    c.head = req.method() == http::verb::head;
    c.request = Request{std::string(req.target()), std::string(req[http::field::host]),
                        std::string(req["X-Push-Token"]), std::string(req[http::field::accept_encoding])};

    auto hosts = req.equal_range(http::field::host);
    if (std::distance(hosts.first, hosts.second) > 1) return answerUnread(c, plain(400, "bad request\n"));
    if (routes_->admits(c.request)) c.vouched = true;
    // Only a request that passes the guard gets its body read (and a "100 Continue"
    // first when it asks); anything else is answered at once.
    if (!routes_->readsBody(c.request)) {
      if (!c.parser->is_done()) return answerUnread(c, std::nullopt);
      return dispatch(c);
    }
    if (beast::iequals(req[http::field::expect], "100-continue") && !c.parser->is_done()) {
      c.thenReadBody = true;
      return write(c, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    expiresAfter(c, limits_.progress);
    readBody(c);
  }

  // Answers without reading the body, which the client may still be sending; the
  // connection ends after the answer.
  void answerUnread(Connection& c, std::optional<Reply> reply) {
    c.keepAlive = false;
    if (reply) return respond(c, std::move(*reply));
    dispatch(c);
  }

  // Takes the body from what has come straight into c.body, piece by piece; each
  // piece must come within the progress time, and one byte past the limit ends the
  // reading.
  void readBody(Connection& c) {
    c.phase = Connection::Phase::body;
    auto& parser = *c.parser;
    while (!parser.is_done() && c.buffer.size() > 0) {
      size_t filled = c.body.size();
      size_t want = std::min(kBodyLimit + 1 - filled, kBodyPiece);
      c.body.resize(filled + want);
      auto& body = parser.get().body();
      body.data = c.body.data() + filled;
      body.size = want;
      beast::error_code ec;
      size_t used = parser.put(c.buffer.data(), ec);
      c.buffer.consume(used);
      c.body.resize(filled + want - body.size);
      if (ec == http::error::need_buffer || ec == http::error::need_more) ec = {};
      if (ec) return close(c);
      if (c.body.size() > kBodyLimit) {
        c.body.resize(kBodyLimit);
        c.truncated = true;
        c.keepAlive = false;  // the rest is never read
        return dispatch(c);
      }
      if (used == 0) return;  // the rest of a chunk's head is still to come
    }
    if (parser.is_done()) dispatch(c);
  }

  void dispatch(Connection& c) {
    c.deadline = kNever;
    Request request = std::move(c.request);
    request.body = std::move(c.body);
    request.bodyTruncated = c.truncated;

    const Lane lane = routes_->lane(request);
    if (lane == Lane::quick) {
      if (auto reply = routes_->answerNow(request)) return respond(c, std::move(*reply));
    }
    Context ctx = workers_.root().withCancel();
    c.phase = Connection::Phase::running;
    c.context = ctx;
    // A client still sending an unread body is not taken for one that left.
    c.watching = c.parser->is_done() && c.buffer.size() < kHeaderLimit;
    workers_.run(lane, [this, &c, ctx, request = std::move(request)] {
      Reply reply = routes_->handle(ctx, request);
      ctx.cancel();
      inbox_.post(Finished{&c, std::move(reply)});
    });
  }

  // The client closing its end while the request runs ends the request's context.
  // A wake-up with nothing to read behind it is not taken for that: readiness can be
  // reported for bytes an earlier read already took. Bytes that do come are the
  // start of the client's next request: they are kept for it, up to the most a
  // header may hold.
  void watchHangUp(Connection& c) {
    switch (receive(c, kFirstPiece)) {
      case Got::end:
        c.context->cancel();
        c.watching = false;
        return;
      case Got::nothing:
        return;
      case Got::bytes:
        c.watching = c.buffer.size() < kHeaderLimit;
    }
  }

  void finish(Connection& c, Reply reply) {
    c.context.reset();
    c.watching = false;
    respond(c, std::move(reply));
  }

  // The head is written straight into the text that goes out: the answer then costs
  // one allocation, not one for each header and piece of it.
  void respond(Connection& c, Reply reply) {
    std::string out;
    out.reserve(kHeadRoom + (c.head ? 0 : reply.body.size()));
    auto put = std::back_inserter(out);
    auto reason = http::obsolete_reason(static_cast<http::status>(reply.status));
    fmt::format_to(put, "HTTP/{}.{} {} {}\r\n", c.version / 10, c.version % 10, reply.status,
                   std::string_view(reason.data(), reason.size()));
    for (const auto& [name, value] : reply.headers) fmt::format_to(put, "{}: {}\r\n", name, value);
    if (c.version >= 11 && !c.keepAlive) out += "Connection: close\r\n";
    if (c.version < 11 && c.keepAlive) out += "Connection: keep-alive\r\n";
    fmt::format_to(put, "Content-Length: {}\r\n\r\n", reply.body.size());
    if (!c.head) out += reply.body;
    write(c, std::move(out));
  }

  // Writes what the socket takes now; the rest waits until it takes more. The whole
  // answer has one time limit: a client that takes a little now and then does not
  // stretch it.
  void write(Connection& c, std::string out) {
    c.phase = Connection::Phase::writing;
    c.out = std::move(out);
    c.sent = 0;
    expiresAfter(c, limits_.answer);
    send(c);
  }

  void send(Connection& c) {
    while (c.sent < c.out.size()) {
      beast::error_code ec;
      size_t n = c.socket.send(asio::buffer(c.out.data() + c.sent, c.out.size() - c.sent), 0, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return;
      if (ec) return close(c);
      c.sent += n;
      c.lastByte = Clock::now();
    }
    c.out = {};
    c.deadline = kNever;
    if (std::exchange(c.thenReadBody, false)) {
      expiresAfter(c, limits_.progress);
      return readBody(c);
    }
    if (!c.keepAlive) return linger(c);
    awaitNext(c);
  }

  // A kept connection waits for its next request up to the idle time. One the client
  // sent already is taken in the next round, after the other connections' turn.
  void awaitNext(Connection& c) {
    if (c.buffer.size() > 0) {
      c.phase = Connection::Phase::next;
      c.pending = true;
      return;
    }
    if (c.buffer.capacity() > kFirstPiece) c.buffer.shrink_to_fit();
    c.phase = Connection::Phase::next;
    expiresAfter(c, limits_.idle);
  }

  // Ends the sending side and drops what the client still sends for a moment, so
  // that its unread data does not reset the connection before it has the answer.
  // The moment is one in all: a client that keeps sending does not stretch it.
  void linger(Connection& c) {
    beast::error_code ignored;
    c.socket.shutdown(tcp::socket::shutdown_send, ignored);
    c.phase = Connection::Phase::lingering;
    c.buffer.clear();
    expiresAfter(c, kLingerTime);
  }

  // Never while the connection's request runs: the worker's answer comes back to it.
  void close(Connection& c) {
    if (c.closed) return;
    c.closed = true;
    --count;
    beast::error_code ignored;
    c.socket.shutdown(tcp::socket::shutdown_both, ignored);
    c.socket.close(ignored);
  }

  const bool accepts_;
  const Limits& limits_;
  asio::io_context& io_;
  tcp::acceptor& acceptor_;
  Routes* routes_ = nullptr;  // set when the loop starts
  Workers& workers_;
  PageServer& server_;
  Inbox inbox_;
  std::list<Connection> open_;  // in the order they came; closed ones go after each round
  Clock::time_point restUntil_;
  std::thread thread_;
};

// The loops, the listener and the workers. Each loop waits on its own sockets, so
// that the loops share no lock on the way of a request. How many: under Wine, where
// every read and write waits on the one Wine server process, four loops answer
// about 2.7 times as many states at 64 connections as one; a fifth adds CPU time and
// no answers.
class PageServer final : public Server {
 public:
  explicit PageServer(Limits limits) : limits_(limits), acceptor_(io_) {
    unsigned loops = std::clamp(usableCores(), 1u, kMostLoops);
    for (unsigned i = 0; i < loops; ++i) loops_.push_back(std::make_unique<Loop>(*this, i == 0));
  }

  ~PageServer() override {
    workers_.stop();
    for (auto& loop : loops_) loop->stop();
  }

  Result<> listen() {
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor_.non_blocking(true, ec);
    if (ec) return fail("could not listen on 127.0.0.1: {}", ec.message());
    address_ = fmt::format("127.0.0.1:{}", acceptor_.local_endpoint().port());
    for (auto& loop : loops_) {
      if (auto opened = loop->open(); !opened) return opened;
    }
    return {};
  }

  void start(std::unique_ptr<Routes> routes, const std::string& token) {
    routes_ = std::move(routes);
    pageAddress_ = fmt::format("http://{}/?t={}", address_, token);
    for (auto& loop : loops_) loop->start(*routes_);
  }

  const std::string& pageAddress() const override { return pageAddress_; }
  const std::string& address() const override { return address_; }

  // Whether a new connection can be taken: there is room, or one can give way and no
  // loop is still making room for an earlier one. What the loops publish may be a
  // round old, so one new connection at a time is taken past the bound: else each
  // would ask a loop for a connection it no longer has, and the bound would be passed
  // by one more each time.
  bool room() const {
    bool makingRoom = askedToLetGo();  // first: a request served shows in the counts read after it
    size_t n = open();
    return n < limits_.connections || (n == limits_.connections && !makingRoom && anyCanYield());
  }

  // A loop asked to let one go may have found none that could (its request had just
  // been read): the bound is then passed by one, until one can give way again or a
  // connection closes.
  void keepToTheBound(const Loop& from) {
    if (!askedToLetGo() && open() > limits_.connections && anyCanYield()) makeRoom(from);
  }

  void roomMade() { loops_.front()->nudge(); }

  // Gives a new connection to the loop with the fewest. Past the bound the loop whose
  // connection comes first in the order of giving way lets that one go first; whether
  // it was past.
  bool place(tcp::socket socket, const Loop& from) {
    bool past = open() >= limits_.connections;
    if (past) makeRoom(from);
    auto fewest = std::ranges::min_element(loops_, {}, [](const auto& loop) { return loop->count.load(); });
    ++(*fewest)->count;
    (*fewest)->take(std::move(socket), from);
    return past;
  }

  const Limits limits_;
  asio::io_context io_;  // owns the sockets; its own loop never runs
  tcp::acceptor acceptor_;
  std::unique_ptr<Routes> routes_;
  Workers workers_;

 private:
  static constexpr unsigned kMostLoops = 4;

  size_t open() const {
    size_t n = 0;
    for (const auto& loop : loops_) n += loop->count.load();
    return n;
  }
  bool anyCanYield() const {
    return std::ranges::any_of(loops_, [](const auto& loop) { return loop->firstToYield.load() != kStays; });
  }
  bool askedToLetGo() const {
    return std::ranges::any_of(loops_, [](const auto& loop) { return loop->asked.load() > 0; });
  }
  // Asks the loop whose connection comes first in the order of giving way to let it go.
  void makeRoom(const Loop& from) {
    auto first = std::ranges::min_element(loops_, {}, [](const auto& loop) { return loop->firstToYield.load(); });
    if (first->get() != &from) ++(*first)->asked;
    (*first)->letOneGo(from);
  }

  std::vector<std::unique_ptr<Loop>> loops_;
  std::string address_;
  std::string pageAddress_;
};

Loop::Loop(PageServer& server, bool accepts)
    : accepts_(accepts),
      limits_(server.limits_),
      io_(server.io_),
      acceptor_(server.acceptor_),
      workers_(server.workers_),
      server_(server),
      inbox_(server.io_) {}

Result<> Loop::open() { return inbox_.open(io_); }

bool Loop::room() const { return server_.room(); }

void Loop::keepToTheBound() { server_.keepToTheBound(*this); }

void Loop::roomMade() { server_.roomMade(); }

// Takes the connections that wait in the listener's queue while there is room.
// Past the bound the connection that comes first in the order of giving way goes,
// for one new connection a round, so that the others' requests are read first;
// while none can give way, new ones stay in the listener's queue.
void Loop::acceptWhileRoom() {
  while (room()) {
    tcp::socket socket(io_);
    beast::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return;
    if (!ec) socket.non_blocking(true, ec);
    if (ec) {
      restUntil_ = Clock::now() + kRest;
      return;
    }
    if (server_.place(std::move(socket), *this)) return;
  }
}

}  // namespace

Result<std::unique_ptr<Server>> Serve(App& app, PageTree page, sys::Browser& browser, Limits limits) {
  auto server = std::make_unique<PageServer>(limits);
  if (auto listening = server->listen(); !listening) return fail(std::move(listening.error()));
  auto token = randomHex(kTokenBytes);
  if (!token) return fail(std::move(token.error()));
  server->start(std::make_unique<Routes>(app, std::move(page), browser, *token, server->address()), *token);
  return std::unique_ptr<Server>(std::move(server));
}

}  // namespace kl::app
