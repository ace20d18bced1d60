#pragma once

#include <chrono>

#include "sys/http.h"

namespace kl::win32 {

// The HTTP client on WinHTTP. Each send is one whole exchange within the time limit;
// when the limit or the caller's context ends first, the request is abandoned, also
// in the middle of sending a large body.
class WinHttp final : public sys::Http {
 public:
  explicit WinHttp(std::chrono::milliseconds limit = std::chrono::seconds(180)) : limit_(limit) {}

  Result<sys::HttpResponse> send(const Context& ctx, const sys::HttpRequest& request, size_t maxBody) override;

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace kl::win32
