#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "app/routes.h"
#include "base/context.h"

namespace kl::app::serving {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr Clock::time_point kNever = Clock::time_point::max();
// A connection that has sent or taken nothing for this long counts as stalled when
// one must give way: the page's own requests come whole within milliseconds.
constexpr auto kStalled = std::chrono::milliseconds(250);
// A connection's place in the order of giving way; kStays for one that must not.
using Yield = std::uint64_t;
constexpr Yield kStays = std::numeric_limits<Yield>::max();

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
Yield yieldOrder(const Connection& c, Clock::time_point now);

}  // namespace kl::app::serving
