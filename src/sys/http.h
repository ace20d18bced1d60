#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace kl::sys {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The time limits of the service's exchanges. They are on progress, not on the whole
// exchange: a large push on a slow line must finish however long it takes while its
// bytes move.
struct HttpLimits {
  // No byte moved in either direction: connecting, sending or reading the answer.
  std::chrono::milliseconds silence = std::chrono::seconds(60);
  // The wait for the answer once the whole body went out: the service may take a
  // while over a large import.
  std::chrono::milliseconds answer = std::chrono::minutes(5);
  // The whole exchange; no real push comes near it.
  std::chrono::milliseconds whole = std::chrono::hours(2);
  // Before the second and the third try of a request that may be sent again.
  std::array<std::chrono::milliseconds, 2> pauses = {std::chrono::seconds(2), std::chrono::seconds(8)};
};

struct HttpRequest {
  std::string method;
  std::string url;
  HttpHeaders headers;
  // The body in pieces, sent one after the other from the caller's memory; the
  // caller keeps them alive until send returns.
  std::vector<std::string_view> body;
  HttpLimits limits;
  // Told on the sending thread how many bytes of the body went out, of how many, as
  // they go; sent equals total once the whole body went out and the answer is awaited.
  std::function<void(std::uint64_t sent, std::uint64_t total)> sending;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names as the server wrote them
  std::string body;     // at most the read bound; the rest of a longer body is not read
};

// Why an exchange failed, found in the error's chain.
struct HttpFailure {
  enum Kind {
    invalidRequest,  // the URL or the method could not be made into a request
    timedOut,        // no byte moved within the silence limit, or the whole limit or the context's deadline ran out
    answerLate,      // the whole body went out and no answer came within the answer limit
    noAnswer,        // anything else before an answer came, the context's cancellation included
    cutOff,          // the answer broke off while its body was being read
  };
  Kind kind;
  int status = 0;  // the answer's status for cutOff
  // The whole of a non-empty body went out: the service may have acted on it.
  bool bodySent = false;
};

// An HTTP client. One call is one whole exchange, bound to the context and to the
// request's limits. It follows no redirect: a 3xx is the answer.
class Http {
 public:
  virtual ~Http() = default;

  virtual Result<HttpResponse> send(const Context& ctx, const HttpRequest& request, size_t maxBody) = 0;
};

}  // namespace kl::sys
