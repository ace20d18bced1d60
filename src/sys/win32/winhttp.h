#pragma once

#include "sys/http.h"

namespace kl::win32 {

// The HTTP client on WinHTTP. Each send is one exchange within the request's limits;
// when one runs out or the caller's context ends, the request is abandoned, also in
// the middle of sending a large body. Redirects are never followed, so the key and
// the tenant reach the origin they were meant for and no other.
class WinHttp final : public sys::Http {
 public:
  Result<sys::HttpResponse> send(const Context& ctx, const sys::HttpRequest& request, size_t maxBody) override;
};

// Readies a WinHTTP request handle (an HINTERNET) as send does: it follows no
// redirect, and WinHTTP's own time limits, which only back up send's waits, lie
// beyond `limits`.
Result<> prepareRequest(void* request, const sys::HttpLimits& limits);

}  // namespace kl::win32
