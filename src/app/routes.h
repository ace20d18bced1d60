#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/page.h"
#include "base/context.h"

namespace kl::sys {
class Browser;
}

namespace kl::app {

class App;

// One request as the routes see it; they know nothing of sockets.
struct Request {
  std::string target;          // path and query as sent
  std::string host;            // the Host header as sent
  std::string token;           // the X-Push-Token header; empty when missing
  std::string acceptEncoding;  // the Accept-Encoding header as sent
  std::string body;            // at most kBodyLimit bytes
  bool bodyTruncated = false;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Where a request runs.
enum class Lane {
  // Answered on the thread that serves the connection: the page's files, the
  // state and every refusal of the guard.
  quick,
  // May take long: it waits on the service, saves the settings or starts a program.
  slow,
  // Reads the design program, or waits for such a read or a save: a state that
  // can't be answered at once. Never behind a request that waits on the service.
  read,
  // A push, which must never queue behind searches that wait on a slow service.
  push,
};

// The page's API behind the token and the host check, and the page's files.
class Routes {
 public:
  // `address` is the listening address as host:port text.
  Routes(App& app, PageTree page, sys::Browser& browser, std::string token, std::string address);

  // Safe to call from several threads at once. `ctx` ends when the connection drops.
  Reply handle(const Context& ctx, const Request& request) const;

  // Whether the body of a request with this head is read: only for an API route
  // whose guard passes. Any other request is answered without it.
  bool readsBody(const Request& head) const;

  // Where a request with this head runs: its route's lane once the guard passes; a
  // page file or a refusal is quick.
  Lane lane(const Request& head) const;

  // The answer to a quick request when it can be given without waiting for a
  // refresh or a save; nothing otherwise, and the caller then calls handle where
  // waiting holds up no other request.
  std::optional<Reply> answerNow(const Request& request) const;

  // Whether the request carries the page's token and this server's own host.
  bool admits(const Request& request) const;

 private:
  Reply pageFile(std::string_view path, std::string_view acceptEncoding) const;

  App& app_;
  PageTree page_;
  sys::Browser& browser_;
  std::string token_;
  std::string address_;
};

// Whether an Accept-Encoding header lets an answer come gzip-compressed: gzip (or
// "*") is listed without a weight of zero.
bool acceptsGzip(std::string_view acceptEncoding);

}  // namespace kl::app
