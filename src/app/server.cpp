#include "app/server.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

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

constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kTokenBytes = 24;

// The threads that run requests. When the server goes, their contexts end and it
// waits for the last of them.
class Workers {
 public:
  const Context& root() const { return root_; }

  // False when no thread could be started.
  bool run(std::function<void()> work) {
    std::lock_guard lock(mu_);
    try {
      std::thread([this, work = std::move(work)]() mutable {
        work();
        work = nullptr;  // drop what the work holds while the server still stands
        std::lock_guard done(mu_);
        --running_;
        idle_.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    ++running_;
    return true;
  }

  void stop() {
    root_.cancel();
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  Context root_ = Context::background().withCancel();
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
};

// One client connection: reads a request, runs it on a thread of its own while it
// watches for the client going away, writes the answer, and reads the next one.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const Routes& routes, Workers& workers, std::chrono::milliseconds headerTime)
      : stream_(std::move(socket)), routes_(routes), workers_(workers), headerTime_(headerTime) {}

  void start() { readHeader(); }

 private:
  // A kept connection may stay idle as long as the client likes: the header time
  // starts with the first byte of its next request.
  void awaitNext() {
    if (buffer_.size() > 0) return readHeader();
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->close();
      self->readHeader();
    });
  }

  void readHeader() {
    parser_.emplace();
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // the body is cut at kBodyLimit below
    parser_->header_limit(kHeaderLimit);
    body_.clear();
    truncated_ = false;
    stream_.expires_after(headerTime_);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec) return close();
    stream_.expires_never();
    auto& req = parser_->get();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, size_t) {
        if (ec) return self->close();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  void readBody() {
    if (parser_->is_done()) return dispatch();
    auto& body = parser_->get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->onBody(ec); });
  }

  void onBody(beast::error_code ec) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return close();
    size_t got = chunk_.size() - parser_->get().body().size;
    size_t room = kBodyLimit - body_.size();
    body_.append(chunk_.data(), std::min(got, room));
    if (got > room) {
      // The rest is never read, so this connection ends after its answer.
      truncated_ = true;
      return dispatch();
    }
    readBody();
  }

  void dispatch() {
    auto& req = parser_->get();
    Request request{std::string(req.target()), std::string(req[http::field::host]), std::string(req["X-Push-Token"]),
                    std::move(body_), truncated_};
    keepAlive_ = req.keep_alive() && !truncated_;
    version_ = req.version();
    head_ = req.method() == http::verb::head;

    Context ctx = workers_.root().withCancel();
    watchHangUp(ctx);
    auto self = shared_from_this();
    bool started = workers_.run([self, ctx, request = std::move(request)] {
      Reply reply = self->routes_.handle(ctx, request);
      ctx.cancel();
      asio::post(self->stream_.get_executor(),
                 [self, reply = std::move(reply)]() mutable { self->respond(std::move(reply)); });
    });
    if (!started) {
      ctx.cancel();
      respond(Reply{503, {{"Content-Type", "text/plain; charset=utf-8"}}, "busy\n"});
    }
  }

  // The client closing its end while the request runs ends the request's context.
  void watchHangUp(Context ctx) {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), ctx](beast::error_code ec) {
      if (ec) return;  // cancelled: the answer is on its way
      beast::error_code e;
      size_t waiting = self->stream_.socket().available(e);
      if (e || waiting == 0) ctx.cancel();
    });
  }

  void respond(Reply reply) {
    beast::error_code ignored;
    stream_.socket().cancel(ignored);  // ends the hang-up watch
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), version_);
    for (auto& [name, value] : reply.headers) res->set(name, value);
    res->keep_alive(keepAlive_);
    res->body() = std::move(reply.body);
    res->prepare_payload();
    if (head_) res->body().clear();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec || !self->keepAlive_) return self->close();
      self->awaitNext();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  const Routes& routes_;
  Workers& workers_;
  std::chrono::milliseconds headerTime_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::array<char, 64 * 1024> chunk_;
  std::string body_;
  bool truncated_ = false;
  bool keepAlive_ = false;
  bool head_ = false;
  unsigned version_ = 11;
};

class BeastServer final : public Server {
 public:
  explicit BeastServer(std::chrono::milliseconds headerTime) : acceptor_(io_), headerTime_(headerTime) {}

  ~BeastServer() override {
    asio::post(io_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
    });
    workers_.stop();
    io_.stop();
    if (thread_.joinable()) thread_.join();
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
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }

  const std::string& pageAddress() const override { return pageAddress_; }
  const std::string& address() const override { return address_; }

 private:
  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (!ec) {
        std::make_shared<Connection>(std::move(socket), *routes_, workers_, headerTime_)->start();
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

  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_{io_};
  std::chrono::milliseconds headerTime_;
  std::unique_ptr<Routes> routes_;
  Workers workers_;
  std::string address_;
  std::string pageAddress_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<Server>> Serve(App& app, PageTree page, sys::Processes& processes,
                                      std::chrono::milliseconds headerTime) {
  auto server = std::make_unique<BeastServer>(headerTime);
  if (auto listening = server->listen(); !listening) return fail(std::move(listening.error()));
  auto token = randomHex(kTokenBytes);
  if (!token) return fail(std::move(token.error()));
  server->start(std::make_unique<Routes>(app, std::move(page), processes, *token, server->address()), *token);
  return std::unique_ptr<Server>(std::move(server));
}

}  // namespace kl::app
