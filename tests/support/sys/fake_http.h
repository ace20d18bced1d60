#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sys/http.h"

namespace kl::test {

// An HTTP client that answers from a script and keeps what it was asked.
class FakeHttp final : public sys::Http {
 public:
  struct Sent {
    std::string method;
    std::string url;
    sys::HttpHeaders headers;
    std::string body;
    size_t pieces = 0;

    // The value of header `name`, or "(absent)".
    std::string header(std::string_view name) const {
      for (const auto& [n, v] : headers) {
        if (n == name) return v;
      }
      return "(absent)";
    }
    size_t count(std::string_view name) const {
      size_t n = 0;
      for (const auto& h : headers) n += h.first == name;
      return n;
    }
  };

  // What the next requests get: an answer, or an error (give it an HttpFailure payload).
  using Answer = std::function<Result<sys::HttpResponse>(const Sent&)>;

  void answer(int status, std::string body) {
    next_ = [status, body](const Sent&) { return sys::HttpResponse{status, {}, body}; };
  }
  void answer(Answer next) { next_ = std::move(next); }

  std::vector<Sent> sent;
  size_t lastMaxBody = 0;

  Result<sys::HttpResponse> send(const Context&, const sys::HttpRequest& request, size_t maxBody) override {
    std::lock_guard lock(mu_);
    Sent s{request.method, request.url, request.headers, {}, request.body.size()};
    for (std::string_view piece : request.body) s.body += piece;
    sent.push_back(s);
    lastMaxBody = maxBody;
    if (!next_) return fail("no answer scripted");
    auto r = next_(s);
    if (r && r->body.size() > maxBody) r->body.resize(maxBody);
    return r;
  }

 private:
  std::mutex mu_;
  Answer next_;
};

}  // namespace kl::test
