#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/routes.h"
#include "base/error.h"

namespace kl::app::serving {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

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

  Result<> open(asio::io_context& io);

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
  Mail take();

 private:
  void ringFirst() {
    if (mail_.empty()) ring();
  }
  void ring();

  tcp::socket receiver_;
  tcp::socket sender_;
  std::mutex mu_;
  Mail mail_;
  std::atomic<bool> stopping_ = false;
};

}  // namespace kl::app::serving
