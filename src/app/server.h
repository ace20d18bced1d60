#pragma once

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

// Listens on a port the system picks and starts serving. `app` and `processes`
// outlive the server.
Result<std::unique_ptr<Server>> Serve(App& app, PageTree page, sys::Processes& processes);

}  // namespace kl::app
