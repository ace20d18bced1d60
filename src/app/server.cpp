#include "app/server.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include "app/routes.h"
#include "app/serving/loop.h"
#include "base/cores.h"
#include "base/secure.h"

namespace kl::app {
namespace {

using namespace serving;

constexpr size_t kTokenBytes = 24;

// The loops, the listener and the workers. Each loop waits on its own sockets, so
// that the loops share no lock on the way of a request. How many: under Wine, where
// every read and write waits on the one Wine server process, four loops answer
// about 2.7 times as many states at 64 connections as one; a fifth adds CPU time and
// no answers.
class PageServer final : public Server, public Bound {
 public:
  explicit PageServer(Limits limits) : limits_(limits), acceptor_(io_) {
    unsigned loops = std::clamp(usableCores(), 1u, kMostLoops);
    for (unsigned i = 0; i < loops; ++i)
      loops_.push_back(std::make_unique<Loop>(*this, limits_, io_, acceptor_, lanes_, i == 0));
  }

  ~PageServer() override {
    lanes_.stop();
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

  // Whether a new connection can be taken: there is room, or a loop that is not still
  // letting one go has one that can give way. A loop asked to let one go is not
  // asked again before it has: what it publishes is a round old until then, and a
  // second request would find the connection the first one closed. Loops are asked
  // side by side, so a burst past the bound is cleared by all of them at once; the
  // bound is passed by at most one connection for each loop, until they have let go.
  bool room() const override { return open() < limits_.connections || freeToYield() != nullptr; }

  // A loop asked to let one go may have found none that could (its request had just
  // been read): the bound stays passed by one, until one can give way again or a
  // connection closes.
  void keepToTheBound(const Loop& from) override {
    size_t asked = askedToLetGo();  // first: a request served shows in the counts read after it
    if (open() <= limits_.connections + asked) return;
    if (Loop* loop = freeToYield()) makeRoom(*loop, from);
  }

  void roomMade() override { loops_.front()->nudge(); }

  // Past the bound the new connection goes to the loop whose connection comes first
  // in the order of giving way, which lets that one go before it takes the new one:
  // the loops keep their share, and a connection that the first loop itself lets go
  // costs no trip to another thread. Otherwise it goes to the loop with the fewest.
  // Whether it came past the bound.
  bool place(tcp::socket socket, const Loop& from) override {
    bool past = open() >= limits_.connections;
    Loop* to = past ? freeToYield() : nullptr;
    if (to != nullptr) {
      makeRoom(*to, from);
    } else {
      to = std::ranges::min_element(loops_, {}, [](const auto& loop) { return loop->count.load(); })->get();
    }
    ++to->count;
    to->take(std::move(socket), from);
    return past;
  }

  const Limits limits_;
  asio::io_context io_;  // owns the sockets; its own loop never runs
  tcp::acceptor acceptor_;
  std::unique_ptr<Routes> routes_;
  Lanes lanes_;

 private:
  static constexpr unsigned kMostLoops = 4;

  size_t open() const {
    size_t n = 0;
    for (const auto& loop : loops_) n += loop->count.load();
    return n;
  }
  size_t askedToLetGo() const {
    size_t n = 0;
    for (const auto& loop : loops_) n += static_cast<size_t>(loop->asked.load());
    return n;
  }
  // The loop, of those not still letting one go, whose connection comes first in the
  // order of giving way; none when no connection of theirs can.
  Loop* freeToYield() const {
    Loop* first = nullptr;
    Yield lowest = kStays;
    for (const auto& loop : loops_) {
      if (loop->asked.load() > 0) continue;  // first: it publishes before it counts as served
      Yield order = loop->firstToYield.load();
      if (order < lowest) {
        lowest = order;
        first = loop.get();
      }
    }
    return first;
  }
  void makeRoom(Loop& loop, const Loop& from) {
    if (&loop != &from) ++loop.asked;
    loop.letOneGo(from);
  }

  std::vector<std::unique_ptr<Loop>> loops_;
  std::string address_;
  std::string pageAddress_;
};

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
