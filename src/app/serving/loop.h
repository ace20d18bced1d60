#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/routes.h"
#include "app/server.h"
#include "app/serving/connection.h"
#include "app/serving/inbox.h"
#include "app/serving/lanes.h"
#include "base/error.h"

namespace kl::app::serving {

class Loop;

// What a loop asks of the server that owns all the loops: the bound on connections
// is kept across them.
class Bound {
 public:
  // Whether a new connection can be taken now.
  virtual bool room() const = 0;
  // Lets one connection go when a loop asked to could not.
  virtual void keepToTheBound(const Loop& from) = 0;
  // A loop let one go for a new connection.
  virtual void roomMade() = 0;
  // Gives a new connection to a loop; true when it came past the bound.
  virtual bool place(tcp::socket socket, const Loop& from) = 0;

 protected:
  ~Bound() = default;
};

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
  Loop(Bound& bound, const Limits& limits, asio::io_context& io, tcp::acceptor& acceptor, Lanes& lanes, bool accepts);
  ~Loop();
  Result<> open();
  void start(Routes& routes);
  // Once the workers have stopped: their answers reach their connections first.
  void stop();
  // From the first loop, with the count already raised for it; directly when this
  // is that loop.
  void take(tcp::socket socket, const Loop& from);
  // Closes the connection that gives way first, for a new one past the bound.
  void letOneGo(const Loop& from);
  // From another loop that let one go: the next new connection is taken now.
  void nudge();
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
  // Beside 2,000 hostile connections under Wine a tokened state waited at most 0.17 to
  // 0.27 s at 64 a round, 0.8 to 1 s at 16 and 1.5 to 1.9 s at one; taking 64 holds the
  // loop's own connections up about 20 ms (some 0.3 ms a connection).
  static constexpr size_t kPastARound = 64;

  void serve();
  // A request to let one go comes before the new connections, which must not be
  // taken for it.
  void takeMail();
  void adopt(tcp::socket socket);
  bool room() const;
  void keepToTheBound();
  void roomMade();
  void acceptWhileRoom();
  void closeFirstToYield();
  void publishFirstToYield();
  // When a connection that moves would count as stalled, so that what the loop
  // publishes for the bound is current; never for one that cannot give way.
  static Clock::time_point stallsAt(const Connection& c, Clock::time_point now);
  Got receive(Connection& c, size_t most);
  void serveReady(Connection& c, bool readable, bool writable);
  // Every wait of a connection has a time limit; the serving thread wakes for the
  // soonest.
  static void expiresAfter(Connection& c, std::chrono::milliseconds limit);
  // The header time starts with a request's first bytes.
  void readHeader(Connection& c);
  // Parses the header from what has come so far; more is read while it is not whole.
  void parseHeader(Connection& c);
  void onHeader(Connection& c);
  // Answers without reading the body, which the client may still be sending; the
  // connection ends after the answer.
  void answerUnread(Connection& c, std::optional<Reply> reply);
  // Takes the body from what has come straight into c.body, piece by piece; each
  // piece must come within the progress time, and one byte past the limit ends the
  // reading.
  void readBody(Connection& c);
  void dispatch(Connection& c);
  // The client closing its end while the request runs ends the request's context.
  // A wake-up with nothing to read behind it is not taken for that: readiness can be
  // reported for bytes an earlier read already took. Bytes that do come are the
  // start of the client's next request: they are kept for it, up to the most a
  // header may hold.
  void watchHangUp(Connection& c);
  void finish(Connection& c, Reply reply);
  // The head is written straight into the text that goes out: the answer then costs
  // one allocation, not one for each header and piece of it.
  void respond(Connection& c, Reply reply);
  // Writes what the socket takes now; the rest waits until it takes more. The whole
  // answer has one time limit: a client that takes a little now and then does not
  // stretch it.
  void write(Connection& c, std::string out);
  void send(Connection& c);
  // A kept connection waits for its next request up to the idle time. One the client
  // sent already is taken in the next round, after the other connections' turn.
  void awaitNext(Connection& c);
  // Ends the sending side and drops what the client still sends for a moment, so
  // that its unread data does not reset the connection before it has the answer.
  // The moment is one in all: a client that keeps sending does not stretch it.
  void linger(Connection& c);
  // Never while the connection's request runs: the worker's answer comes back to it.
  void close(Connection& c);

  const bool accepts_;
  const Limits& limits_;
  asio::io_context& io_;
  tcp::acceptor& acceptor_;
  Routes* routes_ = nullptr;  // set when the loop starts
  Lanes& lanes_;
  Bound& bound_;
  Inbox inbox_;
  std::list<Connection> open_;  // in the order they came; closed ones go after each round
  Clock::time_point restUntil_;
  std::thread thread_;
};

}  // namespace kl::app::serving
