#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/page.h"
#include "base/error.h"

namespace kl::sys {
class Processes;
}

namespace kl::app {

class App;

// The page server on 127.0.0.1: the page's files and its API behind a per-run
// token. It serves from background threads until it is destroyed; every request
// runs on a thread of its own.
class Server {
 public:
  virtual ~Server() = default;

  // "http://127.0.0.1:<port>/?t=<token>": what the window opens.
  virtual const std::string& pageAddress() const = 0;
  // "127.0.0.1:<port>"
  virtual const std::string& address() const = 0;
};

// How long a request's header may take to arrive. A kept connection waits idle
// for its next request as long as the client likes; the time starts with its first byte.
inline constexpr std::chrono::milliseconds kHeaderTime = std::chrono::seconds(10);

// Listens on a port the system picks and starts serving. `app` and `processes`
// outlive the server.
Result<std::unique_ptr<Server>> Serve(App& app, PageTree page, sys::Processes& processes,
                                      std::chrono::milliseconds headerTime = kHeaderTime);

}  // namespace kl::app
