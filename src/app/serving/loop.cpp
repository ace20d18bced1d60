#include "app/serving/loop.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/body.h"
#include "sys/socket_wait.h"

namespace kl::app::serving {
namespace {

constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kBodyPiece = 64 * 1024;
constexpr size_t kFirstPiece = 4096;
// Room for an answer's head, which holds a few short headers.
constexpr size_t kHeadRoom = 512;
// How long a closing connection keeps reading what the client still sends, so that
// the client reads the answer before the connection is reset.
constexpr auto kLingerTime = std::chrono::seconds(2);

Reply plain(int status, std::string text) {
  return Reply{
      status, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}, std::move(text)};
}

}  // namespace

Loop::Loop(Bound& bound, const Limits& limits, asio::io_context& io, tcp::acceptor& acceptor, Lanes& lanes,
           bool accepts)
    : accepts_(accepts), limits_(limits), io_(io), acceptor_(acceptor), lanes_(lanes), bound_(bound), inbox_(io) {}

Result<> Loop::open() { return inbox_.open(io_); }

bool Loop::room() const { return bound_.room(); }

void Loop::keepToTheBound() { bound_.keepToTheBound(*this); }

void Loop::roomMade() { bound_.roomMade(); }

Loop::~Loop() { stop(); }

void Loop::start(Routes& routes) {
  routes_ = &routes;
  thread_ = std::thread([this] { serve(); });
}

void Loop::stop() {
  inbox_.stop();
  if (thread_.joinable()) thread_.join();
}

void Loop::take(tcp::socket socket, const Loop& from) {
  if (&from == this) return adopt(std::move(socket));
  inbox_.hand(std::move(socket));
}

void Loop::letOneGo(const Loop& from) {
  if (&from == this) return closeFirstToYield();
  inbox_.askToLetGo();
}

void Loop::nudge() { inbox_.nudge(); }

void Loop::serve() {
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
      if (waits[i].readable || waits[i].writable) serveReady(*waiting[i - first], waits[i].readable, waits[i].writable);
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

void Loop::takeMail() {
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

void Loop::adopt(tcp::socket socket) { readHeader(open_.emplace_back(std::move(socket))); }

void Loop::closeFirstToYield() {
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

void Loop::publishFirstToYield() {
  Clock::time_point now = Clock::now();
  Yield lowest = kStays;
  for (const Connection& c : open_) lowest = std::min(lowest, yieldOrder(c, now));
  firstToYield = lowest;
}

Clock::time_point Loop::stallsAt(const Connection& c, Clock::time_point now) {
  if (yieldOrder(c, now) == kStays || now - c.lastByte >= kStalled) return kNever;
  return c.lastByte + kStalled;
}

Loop::Got Loop::receive(Connection& c, size_t most) {
  beast::error_code ec;
  size_t n = c.socket.receive(c.buffer.prepare(most), 0, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return Got::nothing;
  if (ec || n == 0) return Got::end;
  c.buffer.commit(n);
  c.lastByte = Clock::now();
  return Got::bytes;
}

void Loop::serveReady(Connection& c, bool readable, bool writable) {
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

void Loop::expiresAfter(Connection& c, std::chrono::milliseconds limit) { c.deadline = Clock::now() + limit; }

void Loop::readHeader(Connection& c) {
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

void Loop::parseHeader(Connection& c) {
  while (c.buffer.size() > 0 && !c.parser->is_header_done()) {
    beast::error_code ec;
    size_t used = c.parser->put(c.buffer.data(), ec);
    c.buffer.consume(used);
    if (ec == http::error::need_more || (!ec && used == 0)) break;
    if (ec) return close(c);
  }
  if (c.parser->is_header_done()) onHeader(c);
}

void Loop::onHeader(Connection& c) {
  c.deadline = kNever;
  auto& req = c.parser->get();
  c.keepAlive = req.keep_alive();
  c.version = req.version();
  c.head = req.method() == http::verb::head;
  c.request = Request{std::string(req.target()), std::string(req[http::field::host]), std::string(req["X-Push-Token"]),
                      std::string(req[http::field::accept_encoding])};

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

void Loop::answerUnread(Connection& c, std::optional<Reply> reply) {
  c.keepAlive = false;
  if (reply) return respond(c, std::move(*reply));
  dispatch(c);
}

void Loop::readBody(Connection& c) {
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

void Loop::dispatch(Connection& c) {
  c.deadline = kNever;
  Request request = std::move(c.request);
  request.body = std::move(c.body);
  request.bodyTruncated = c.truncated;

  const Lane lane = routes_->lane(request);
  if (lane == Lane::quick) {
    if (auto reply = routes_->answerNow(request)) return respond(c, std::move(*reply));
  }
  Context ctx = lanes_.root().withCancel();
  c.phase = Connection::Phase::running;
  c.context = ctx;
  // A client still sending an unread body is not taken for one that left.
  c.watching = c.parser->is_done() && c.buffer.size() < kHeaderLimit;
  lanes_.run(lane, [this, &c, ctx, request = std::move(request)] {
    Reply reply = routes_->handle(ctx, request);
    ctx.cancel();
    inbox_.post(Finished{&c, std::move(reply)});
  });
}

void Loop::watchHangUp(Connection& c) {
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

void Loop::finish(Connection& c, Reply reply) {
  c.context.reset();
  c.watching = false;
  respond(c, std::move(reply));
}

void Loop::respond(Connection& c, Reply reply) {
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

void Loop::write(Connection& c, std::string out) {
  c.phase = Connection::Phase::writing;
  c.out = std::move(out);
  c.sent = 0;
  expiresAfter(c, limits_.answer);
  send(c);
}

void Loop::send(Connection& c) {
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

void Loop::awaitNext(Connection& c) {
  if (c.buffer.size() > 0) {
    c.phase = Connection::Phase::next;
    c.pending = true;
    return;
  }
  if (c.buffer.capacity() > kFirstPiece) c.buffer.shrink_to_fit();
  c.phase = Connection::Phase::next;
  expiresAfter(c, limits_.idle);
}

void Loop::linger(Connection& c) {
  beast::error_code ignored;
  c.socket.shutdown(tcp::socket::shutdown_send, ignored);
  c.phase = Connection::Phase::lingering;
  c.buffer.clear();
  expiresAfter(c, kLingerTime);
}

void Loop::close(Connection& c) {
  if (c.closed) return;
  c.closed = true;
  --count;
  beast::error_code ignored;
  c.socket.shutdown(tcp::socket::shutdown_both, ignored);
  c.socket.close(ignored);
}

// Takes the connections that wait in the listener's queue while there is room.
// Past the bound a connection that comes first in the order of giving way goes for
// each new one, for a few new ones a round: a burst is cleared in few rounds, and a
// flood still lets this loop's own connections be served between them. While none
// can give way, new ones stay in the listener's queue.
void Loop::acceptWhileRoom() {
  for (size_t past = 0; past < kPastARound && room();) {
    tcp::socket socket(io_);
    beast::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return;
    if (!ec) socket.non_blocking(true, ec);
    if (ec) {
      restUntil_ = Clock::now() + kRest;
      return;
    }
    if (bound_.place(std::move(socket), *this)) ++past;
  }
}

}  // namespace kl::app::serving
