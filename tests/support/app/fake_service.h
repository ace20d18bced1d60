#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sys/http.h"

namespace kl::test {

// The Kerfloom service as an HTTP client double: it answers the six endpoints from
// its own jobs, keeps what it was sent, and can be told to refuse.
class FakeService final : public sys::Http {
 public:
  struct Sent {
    std::string method;
    std::string path;   // without the base and the query
    std::string query;  // as sent
    std::string body;
  };

  FakeService();

  // What the account answer says.
  std::string accountName = "Shop One";
  std::vector<std::string> scopes = {"imports:write", "jobs:read", "jobs:write", "meta:read"};

  // The service's jobs, by id; a job not here answers 404.
  std::map<std::string, nlohmann::json> jobs;
  // What a search for a text answers (the query's "q" form-decoded); without an
  // entry a search lists every job.
  std::map<std::string, std::vector<std::string>> searches;  // text -> job ids
  // The answer to an import.
  nlohmann::json pushAnswer;

  // Requests whose path starts with the key get that status and an empty body.
  std::map<std::string, int> refuse;
  // The next requests whose path starts with the key, as many as its count, lose their
  // connection after the service acted on them: the answer never arrives.
  std::map<std::string, int> loseAnswer;
  // A POST whose Idempotency-Key was answered before gets that answer again, as the
  // service does; this counts the imports it made.
  int imports = 0;
  // Runs before every answer, on the request's thread (to hold a request back).
  std::function<void(const Context&, const Sent&)> beforeAnswer;

  void addJob(const std::string& id, const std::string& reference, const std::string& name);

  std::vector<Sent> sent() const;
  // The requests of one method whose path starts with `prefix`.
  std::vector<Sent> sentTo(const std::string& method, const std::string& prefix) const;

  Result<sys::HttpResponse> send(const Context& ctx, const sys::HttpRequest& request, size_t maxBody) override;

 private:
  sys::HttpResponse route(const Sent& s);

  mutable std::mutex mu_;
  std::vector<Sent> sent_;
  std::map<std::string, sys::HttpResponse> answered_;  // by Idempotency-Key
};

}  // namespace kl::test
