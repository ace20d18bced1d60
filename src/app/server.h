#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/page.h"
#include "base/error.h"

namespace kl::sys {
class Browser;
}

namespace kl::app {

class App;

// The page server on 127.0.0.1: the page's files and its API behind a per-run
// token. A few threads serve the connections, each its own share, and answer the
// quick requests until the server is destroyed; routes that may take minutes run on
// a pool of workers, and pushes on a smaller pool of their own, so that no kind of
// request waits behind another (see `Lane`).
class Server {
 public:
  virtual ~Server() = default;

  // "http://127.0.0.1:<port>/?t=<token>": what the window opens.
  virtual const std::string& pageAddress() const = 0;
  // "127.0.0.1:<port>"
  virtual const std::string& address() const = 0;
};

// The time limits and the bound on connections. A client that stops sending is let
// go; past the bound a connection that never showed the page's token and has stalled
// goes first, and the page's own requests, once read, are always answered.
struct Limits {
  // A request's header, from its first byte.
  std::chrono::milliseconds header = std::chrono::seconds(10);
  // A body whose next byte does not come.
  std::chrono::milliseconds progress = std::chrono::seconds(30);
  // A whole answer, from its first byte, however the client takes it.
  std::chrono::milliseconds answer = std::chrono::seconds(30);
  // A kept connection waiting for its next request; the browser opens another.
  std::chrono::milliseconds idle = std::chrono::seconds(60);
  size_t connections = 128;
};

// Listens on a port the system picks and starts serving. `app` and `browser`
// outlive the server.
Result<std::unique_ptr<Server>> Serve(App& app, PageTree page, sys::Browser& browser, Limits limits = {});

}  // namespace kl::app
