#include "app/server.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/body.h"
#include "app/routes.h"
#include "base/secure.h"

namespace kl::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kBodyPiece = 64 * 1024;
constexpr size_t kTokenBytes = 24;
// How long a closing connection keeps reading what the client still sends, so that
// the client reads the answer before the connection is reset.
constexpr auto kLingerTime = std::chrono::seconds(2);

Reply plain(int status, std::string text) {
  return Reply{
      status, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}, std::move(text)};
}

// The threads of the requests that may take minutes (a push, a search that waits
// on the service): small fixed pools apart from the threads that serve the
// connections, so that they never hold up the quick requests, and no request waits
// for a thread to start (a millisecond and more under Windows). A push has a pool of
// its own, so searches that a slow service keeps waiting never delay it. When the
// server goes, the requests' contexts end and it waits for the requests that still
// run.
class Workers {
 public:
  const Context& root() const { return root_; }

  void run(Lane lane, std::function<void()> work) { asio::post(lane == Lane::push ? pushes_ : slow_, std::move(work)); }

  void stop() {
    root_.cancel();
    slow_.join();
    pushes_.join();
  }

 private:
  // They mostly wait on the service.
  static constexpr size_t kSlowThreads = 4;
  // One push runs at a time; the second answers at once that one is running.
  static constexpr size_t kPushThreads = 2;

  Context root_ = Context::background().withCancel();
  asio::thread_pool slow_{kSlowThreads};
  asio::thread_pool pushes_{kPushThreads};
};

class Connection;

// The open connections in the order they came, shared by the threads that serve
// them.
class Connections {
 public:
  using Entry = std::list<std::weak_ptr<Connection>>::iterator;

  Connections(size_t most, std::function<void()> changed) : most_(most), changed_(std::move(changed)) {}

  Entry add(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mu_);
    return open_.insert(open_.end(), c);
  }
  void remove(Entry entry) {
    {
      std::lock_guard lock(mu_);
      open_.erase(entry);
    }
    changed_();
  }
  // A connection started waiting for a request: it may now make room for another.
  void nowIdle() { changed_(); }

  size_t size() const {
    std::lock_guard lock(mu_);
    return open_.size();
  }
  size_t most() const { return most_; }

  // Whether a new connection can be taken: there is room, or one waits idle.
  bool room() const;
  // Closes the connection that has waited idle longest, other than `keep`.
  void closeIdlest(const Connection* keep);
  // Closes the connections whose wait ran past its time limit.
  void closeExpired(Clock::time_point now);

 private:
  mutable std::mutex mu_;
  std::list<std::weak_ptr<Connection>> open_;
  size_t most_;
  std::function<void()> changed_;
};

struct Shared {
  const Routes& routes;
  Workers& workers;
  Connections& connections;
  Limits limits;
};

// One client connection, served on whichever of the server's threads is free, one
// step at a time (its strand): reads a request, answers it at once or runs it on a
// worker while it watches for the client going away, writes the answer, and reads
// the next one. Every wait has a time limit; only a request that runs waits as long
// as it takes.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Shared shared) : socket_(std::move(socket)), shared_(shared) {}

  asio::any_io_executor executor() { return socket_.get_executor(); }

  // Whether the connection's current wait has run past its time limit; the server
  // closes it then.
  bool expired(Clock::time_point now) const {
    Clock::rep at = deadline_;
    return at != 0 && now.time_since_epoch().count() >= at;
  }

  void start(Connections::Entry entry) {
    entry_ = entry;
    // For the reads and writes tried at once below; the asynchronous ones do not mind.
    beast::error_code ignored;
    socket_.non_blocking(true, ignored);
    readHeader();
  }

  // Waiting for a request or for the rest of its header, or closing: nothing for
  // this connection runs. Read from other threads.
  bool idle() const { return idle_ && !closed_; }
  Clock::time_point idleSince() const { return Clock::time_point(Clock::duration(idleSince_.load())); }

  void close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    shared_.connections.remove(entry_);
  }

 private:
  static constexpr size_t kFirstPiece = 4096;

  // Every wait sets a time limit (a store: the server looks at it a few times a
  // second), so that answering a request arms and cancels no timer.
  void expiresAfter(std::chrono::milliseconds limit) { deadline_ = (Clock::now() + limit).time_since_epoch().count(); }
  void expiresNever() { deadline_ = 0; }

  void becomeIdle() {
    idleSince_ = Clock::now().time_since_epoch().count();
    idle_ = true;
    shared_.connections.nowIdle();
  }

  // A kept connection waits for its next request up to the idle time; the header
  // time starts with that request's first bytes. Reading them, rather than waiting
  // for the socket to become readable, is what Windows does cheaply.
  void awaitNext() {
    if (buffer_.size() > 0) return readHeader();
    if (buffer_.capacity() > kFirstPiece) buffer_.shrink_to_fit();
    becomeIdle();
    expiresAfter(shared_.limits.idle);
    readMore([](Connection& c) { c.readHeader(); });
  }

  // Reads what the client sends next into buffer_, then goes on with `next`.
  template <class Next>
  void readMore(Next next) {
    socket_.async_read_some(buffer_.prepare(kFirstPiece),
                            [self = shared_from_this(), next](beast::error_code ec, size_t n) {
                              if (ec || self->closed_) return self->close();
                              self->buffer_.commit(n);
                              next(*self);
                            });
  }

  void readHeader() {
    if (!idle_) becomeIdle();
    parser_.emplace();
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // the body is cut at kBodyLimit below
    parser_->header_limit(kHeaderLimit);
    body_.clear();
    truncated_ = false;
    expiresAfter(shared_.limits.header);
    parseHeader();
  }

  // Parses the header from what has come so far and reads more only while it is not
  // whole. Going on at once, rather than through the library's read that posts its
  // end, spares a trip through the completion port, which is costly under Wine.
  void parseHeader() {
    while (buffer_.size() > 0 && !parser_->is_header_done()) {
      beast::error_code ec;
      size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more || (!ec && used == 0)) break;
      if (ec) return close();
    }
    if (parser_->is_header_done()) return onHeader();
    readMore([](Connection& c) { c.parseHeader(); });
  }

  void onHeader() {
    idle_ = false;
    expiresNever();
    auto& req = parser_->get();
    keepAlive_ = req.keep_alive();
    version_ = req.version();
    head_ = req.method() == http::verb::head;
    request_ = Request{
        std::string(req.target()), std::string(req[http::field::host]), std::string(req["X-Push-Token"]), {}, false};

    auto hosts = req.equal_range(http::field::host);
    if (std::distance(hosts.first, hosts.second) > 1) return answerUnread(plain(400, "bad request\n"));
    // Only a request that passes the guard gets its body read (and a "100 Continue"
    // first when it asks); anything else is answered at once.
    if (!shared_.routes.readsBody(request_)) {
      if (!parser_->is_done()) return answerUnread(std::nullopt);
      return dispatch();
    }
    if (beast::iequals(req[http::field::expect], "100-continue") && !parser_->is_done()) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
      expiresAfter(shared_.limits.progress);
      http::async_write(socket_, *cont, [self = shared_from_this(), cont](beast::error_code ec, size_t) {
        if (ec) return self->close();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  // Answers without reading the body, which the client may still be sending; the
  // connection ends after the answer.
  void answerUnread(std::optional<Reply> reply) {
    keepAlive_ = false;
    if (reply) return respond(std::move(*reply));
    dispatch();
  }

  // Reads the body piece by piece straight into body_; each piece must come within
  // the progress time, and one byte past the limit ends the reading.
  void readBody() {
    if (parser_->is_done()) return dispatch();
    size_t filled = body_.size();
    size_t want = std::min(kBodyLimit + 1 - filled, kBodyPiece);
    body_.resize(filled + want);
    auto& body = parser_->get().body();
    body.data = body_.data() + filled;
    body.size = want;
    expiresAfter(shared_.limits.progress);
    http::async_read_some(
        socket_, buffer_, *parser_,
        [self = shared_from_this(), filled, want](beast::error_code ec, size_t) { self->onBody(ec, filled, want); });
  }

  void onBody(beast::error_code ec, size_t filled, size_t want) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return close();
    body_.resize(filled + want - parser_->get().body().size);
    if (body_.size() > kBodyLimit) {
      body_.resize(kBodyLimit);
      truncated_ = true;
      keepAlive_ = false;  // the rest is never read
      return dispatch();
    }
    readBody();
  }

  void dispatch() {
    expiresNever();
    Request request = std::move(request_);
    request.body = std::move(body_);
    request.bodyTruncated = truncated_;

    const Lane lane = shared_.routes.lane(request);
    if (lane == Lane::quick) {
      if (auto reply = shared_.routes.answerNow(request)) return respond(std::move(*reply));
    }
    Context ctx = shared_.workers.root().withCancel();
    watchHangUp(ctx);
    shared_.workers.run(lane, [self = shared_from_this(), ctx, request = std::move(request)] {
      Reply reply = self->shared_.routes.handle(ctx, request);
      ctx.cancel();
      asio::post(self->socket_.get_executor(),
                 [self, reply = std::move(reply)]() mutable { self->respond(std::move(reply)); });
    });
  }

  // The client closing its end while the request runs ends the request's context.
  // A client still sending an unread body is not taken for one that left, and
  // neither is a wake-up with nothing to read behind it: readiness can be reported
  // for bytes an earlier read already took. Bytes that do come are the start of the
  // client's next request: they are kept for it and the watch goes on, up to the
  // most a header may hold.
  void watchHangUp(Context ctx) {
    if (!parser_->is_done() || buffer_.size() >= kHeaderLimit) return;
    watching_ = true;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), ctx](beast::error_code ec) {
      if (ec || !self->watching_) return;  // cancelled: the answer is on its way
      beast::error_code e;
      size_t n = self->socket_.receive(self->buffer_.prepare(kFirstPiece), 0, e);
      if (e == asio::error::would_block) return self->watchHangUp(ctx);
      if (e || n == 0) return ctx.cancel();
      self->buffer_.commit(n);
      self->watchHangUp(ctx);
    });
  }

  void respond(Reply reply) {
    if (closed_) return;
    if (watching_) {
      watching_ = false;
      beast::error_code ignored;
      socket_.cancel(ignored);  // ends the hang-up watch
    }
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), version_);
    for (auto& [name, value] : reply.headers) res->set(name, value);
    res->keep_alive(keepAlive_);
    res->body() = std::move(reply.body);
    res->prepare_payload();
    if (head_) res->body().clear();
    // An answer that the socket takes at once is written from here; only the rest
    // waits for the client, through the completion port.
    auto sr = std::make_shared<http::serializer<false, http::string_body>>(*res);
    beast::error_code ec;
    http::write(socket_, *sr, ec);
    if (!ec) return written();
    if (ec != asio::error::would_block) return close();
    expiresAfter(shared_.limits.progress);
    http::async_write(socket_, *sr, [self = shared_from_this(), res, sr](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->written();
    });
  }

  void written() {
    expiresNever();
    if (!keepAlive_) return linger();
    awaitNext();
  }

  // Ends the sending side and drops what the client still sends for a moment, so
  // that its unread data does not reset the connection before it has the answer.
  // The moment is one in all: a client that keeps sending does not stretch it.
  void linger() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (!idle_) becomeIdle();
    expiresAfter(kLingerTime);
    drain();
  }

  void drain() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->closed_) return self->close();
      self->drain();
    });
  }

  tcp::socket socket_;
  Shared shared_;
  Connections::Entry entry_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  Request request_;
  std::string body_;
  bool truncated_ = false;
  bool keepAlive_ = false;
  bool head_ = false;
  bool watching_ = false;
  std::atomic<bool> idle_ = false;
  std::atomic<bool> closed_ = false;
  std::atomic<Clock::rep> idleSince_ = 0;
  std::atomic<Clock::rep> deadline_ = 0;  // none
  unsigned version_ = 11;
};

bool Connections::room() const {
  std::lock_guard lock(mu_);
  if (open_.size() < most_) return true;
  return std::ranges::any_of(open_, [](const auto& weak) {
    auto c = weak.lock();
    return c && c->idle();
  });
}

void Connections::closeIdlest(const Connection* keep) {
  std::shared_ptr<Connection> idlest;
  {
    std::lock_guard lock(mu_);
    for (const auto& weak : open_) {
      auto c = weak.lock();
      if (!c || c.get() == keep || !c->idle()) continue;
      if (!idlest || c->idleSince() < idlest->idleSince()) idlest = c;
    }
  }
  if (!idlest) return;
  // On its own strand; a request that came meanwhile keeps it.
  asio::post(idlest->executor(), [idlest] {
    if (idlest->idle()) idlest->close();
  });
}

void Connections::closeExpired(Clock::time_point now) {
  std::vector<std::shared_ptr<Connection>> expired;
  {
    std::lock_guard lock(mu_);
    for (const auto& weak : open_) {
      if (auto c = weak.lock(); c && c->expired(now)) expired.push_back(std::move(c));
    }
  }
  for (auto& c : expired) {
    // On its own strand, where a wait that started meanwhile keeps it.
    asio::post(c->executor(), [c] {
      if (c->expired(Clock::now())) c->close();
    });
  }
}

class BeastServer final : public Server {
 public:
  explicit BeastServer(Limits limits)
      : acceptor_(accepting_),
        limits_(limits),
        tick_(std::clamp(std::min({limits.header, limits.progress, limits.idle}) / 8, std::chrono::milliseconds(5),
                         std::chrono::milliseconds(250))),
        connections_(limits.connections, [this] { resume(); }) {}

  ~BeastServer() override {
    asio::post(accepting_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
      sweeper_.cancel();
    });
    workers_.stop();
    io_.stop();
    for (std::thread& t : threads_) t.join();
  }

  Result<> listen() {
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("could not listen on 127.0.0.1: {}", ec.message());
    address_ = fmt::format("127.0.0.1:{}", acceptor_.local_endpoint().port());
    return {};
  }

  void start(std::unique_ptr<Routes> routes, const std::string& token) {
    routes_ = std::move(routes);
    pageAddress_ = fmt::format("http://{}/?t={}", address_, token);
    asio::post(accepting_, [this] { accept(); });
    for (size_t i = 0; i < kConnectionThreads; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  const std::string& pageAddress() const override { return pageAddress_; }
  const std::string& address() const override { return address_; }

 private:
  // The threads that serve the connections and answer the quick requests: a page
  // and a few tools never need more, and each thread costs a stack.
  static constexpr size_t kConnectionThreads = 4;

  // Takes the next connection when there is room for it; otherwise the waiting ones
  // stay in the listener's queue until a connection ends or falls idle. Runs on the
  // acceptor's strand.
  void accept() {
    if (waiting_ || !acceptor_.is_open()) return;
    if (!connections_.room()) return;
    waiting_ = true;
    acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
      waiting_ = false;
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (!ec) {
        auto c = std::make_shared<Connection>(std::move(socket), Shared{*routes_, workers_, connections_, limits_});
        asio::dispatch(c->executor(), [c, entry = connections_.add(c)] { c->start(entry); });
        if (!sweeping_) sweep();
        if (connections_.size() > connections_.most()) connections_.closeIdlest(c.get());
        accept();
        return;
      }
      // Out of sockets or the like: try again a moment later rather than spin.
      retry_.expires_after(std::chrono::milliseconds(50));
      retry_.async_wait([this](beast::error_code ec) {
        if (!ec) accept();
      });
    });
  }

  // Closes the connections whose wait ran out, a few times a second while there are
  // any. Runs on the acceptor's strand.
  void sweep() {
    connections_.closeExpired(Clock::now());
    sweeping_ = connections_.size() > 0;
    if (!sweeping_ || !acceptor_.is_open()) return;
    sweeper_.expires_after(tick_);
    sweeper_.async_wait([this](beast::error_code ec) {
      if (!ec) sweep();
    });
  }

  // From any thread. While an accept waits, it takes the next connection anyway.
  void resume() {
    if (!waiting_) asio::post(accepting_, [this] { accept(); });
  }

  asio::io_context io_;
  asio::strand<asio::io_context::executor_type> accepting_ = asio::make_strand(io_);
  tcp::acceptor acceptor_;
  asio::steady_timer retry_{accepting_};
  asio::steady_timer sweeper_{accepting_};
  Limits limits_;
  std::chrono::milliseconds tick_;
  bool sweeping_ = false;
  std::unique_ptr<Routes> routes_;
  Workers workers_;
  Connections connections_;
  std::atomic<bool> waiting_ = false;
  std::string address_;
  std::string pageAddress_;
  std::vector<std::thread> threads_;
};

}  // namespace

Result<std::unique_ptr<Server>> Serve(App& app, PageTree page, sys::Browser& browser, Limits limits) {
  auto server = std::make_unique<BeastServer>(limits);
  if (auto listening = server->listen(); !listening) return fail(std::move(listening.error()));
  auto token = randomHex(kTokenBytes);
  if (!token) return fail(std::move(token.error()));
  server->start(std::make_unique<Routes>(app, std::move(page), browser, *token, server->address()), *token);
  return std::unique_ptr<Server>(std::move(server));
}

}  // namespace kl::app
