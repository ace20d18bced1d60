#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace kl::sys {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string url;
  HttpHeaders headers;
  // The body in pieces, sent one after the other from the caller's memory; the
  // caller keeps them alive until send returns.
  std::vector<std::string_view> body;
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
    timedOut,        // the time limit or the context's deadline ran out before an answer came
    noAnswer,        // anything else before an answer came, the context's cancellation included
    cutOff,          // the answer broke off while its body was being read
  };
  Kind kind;
  int status = 0;  // the answer's status for cutOff
};

// An HTTP client. One call is one whole exchange, bound to the context and to the
// client's own time limit, which covers resolving, connecting, sending, redirects
// and reading the answer.
class Http {
 public:
  virtual ~Http() = default;

  virtual Result<HttpResponse> send(const Context& ctx, const HttpRequest& request, size_t maxBody) = 0;
};

}  // namespace kl::sys
