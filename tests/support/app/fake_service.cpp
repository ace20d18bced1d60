/*
 * Plays the service in memory behind the HTTP client interface. Each request is recorded, shown to
 * the test's hook, then answered from the answers kept by Idempotency-Key or by routing it over
 * the job map, and at the end its answer may be lost on purpose. One mutex guards the record and
 * the kept answers and is held while a request is routed; the public fields are plain data that
 * tests set directly, without it.
 */
#include "support/app/fake_service.h"

#include "base/url.h"

namespace kl::test {
namespace {

using nlohmann::json;

sys::HttpResponse answer(int status, const json& body) { return {status, {}, body.dump()}; }

}  // namespace

// The blank job_id is filled in for each import by route().
FakeService::FakeService() {
  pushAnswer = {{"import_id", "imp-1"}, {"job_id", ""},          {"status", "received"}, {"rows", 12},   {"parts", 7},
                {"sheets", 2},          {"job_file_kept", true}, {"pictures", 3},        {"drawings", 4}};
}

// Takes no lock: route() calls this with mu_ held, and locking it again would deadlock. An id
// already there is overwritten.
void FakeService::addJob(const std::string& id, const std::string& reference, const std::string& name) {
  jobs[id] = {{"id", id},       {"reference", reference},       {"name", name},
              {"stage", "job"}, {"status", {{"name", "Open"}}}, {"address", {{"city", "Austin"}, {"state", "TX"}}}};
}

std::vector<FakeService::Sent> FakeService::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

// Filters the copy that sent() makes under the lock, so it must not hold mu_ itself.
std::vector<FakeService::Sent> FakeService::sentTo(const std::string& method, const std::string& prefix) const {
  std::vector<Sent> out;
  for (const Sent& s : sent()) {
    if (s.method == method && s.path.starts_with(prefix)) out.push_back(s);
  }
  return out;
}

Result<sys::HttpResponse> FakeService::send(const Context& ctx, const sys::HttpRequest& request, size_t maxBody) {
  auto url = parseUrl(request.url);
  if (!url) return fail(std::move(url.error()));
  Sent s{request.method, url->path, url->query, {}};
  uint64_t total = 0;
  for (std::string_view piece : request.body) total += piece.size();
  // The body goes out as a transport sends it, telling its bytes as they go.
  for (std::string_view piece : request.body) {
    // Pieces of 3 and 5 bytes report 3 of 8, then 8 of 8; a request without body pieces reports
    // nothing.
    s.body += piece;
    if (request.sending) request.sending(s.body.size(), total);
  }
  std::string key;
  for (const auto& [name, value] : request.headers) {
    if (name == "Idempotency-Key") key = value;
  }
  {
    std::lock_guard lock(mu_);
    // Recorded before the hook and the cancel check, so an abandoned request still shows in
    // sent().
    sent_.push_back(s);
  }
  // Runs without mu_, so a hook may block or call sent() while other requests go on.
  if (beforeAnswer) beforeAnswer(ctx, s);
  // A request cancelled by now is never routed, so it makes no job and no import.
  if (auto end = ctx.err())
    return fail(Error("the request was abandoned", *end)
                    .withPayload(sys::HttpFailure{sys::HttpFailure::noAnswer, 0, total > 0}));
  sys::HttpResponse r;
  {
    std::unique_lock lock(mu_);
    // Refusals are kept like other answers: a retry with the same key gets the old status even
    // after `refuse` is cleared.
    if (auto earlier = answered_.find(key); !key.empty() && earlier != answered_.end()) {
      r = earlier->second;
    } else {
      // route() locks mu_ itself, and the mutex is not recursive.
      lock.unlock();
      r = route(s);
      lock.lock();
      if (!key.empty()) answered_[key] = r;
    }
    // Comes after the answer is kept, so a retry with the same key finds it and the import is not
    // counted twice. A count of 2 fails two matching requests and lets the third through.
    for (auto& [prefix, times] : loseAnswer) {
      if (times > 0 && s.path.starts_with(prefix)) {
        --times;
        return fail(
            Error("the connection was reset").withPayload(sys::HttpFailure{sys::HttpFailure::noAnswer, 0, total > 0}));
      }
    }
  }
  // Cuts only this copy; the kept answer stays whole.
  if (r.body.size() > maxBody) r.body.resize(maxBody);
  return r;
}

sys::HttpResponse FakeService::route(const Sent& s) {
  std::lock_guard lock(mu_);
  // Prefixes are tried in sorted order, so "/v1" wins over "/v1/jobs". They are compared with the
  // path as sent, still escaped.
  for (const auto& [prefix, status] : refuse) {
    if (s.path.starts_with(prefix)) return {status, {}, ""};
  }
  const std::string jobsPath = "/v1/jobs/";
  // A path that can't be unescaped becomes empty and ends at the last 404.
  std::string path = unescape(s.path, false).value_or("");  // ids travel as one escaped segment
  if (s.path == "/v1/account" && s.method == "GET")
    return answer(200, {{"account_name", accountName}, {"scopes", scopes}});
  if (s.path == "/v1/jobs" && s.method == "GET") {
    json data = json::array();
    auto it = searches.find(queryValue(s.query, "q").value_or(""));
    if (it == searches.end()) {
      for (const auto& [id, job] : jobs) data.push_back(job);
    } else {
      // Every id listed in `searches` must be in `jobs`, or at() throws.
      for (const std::string& id : it->second) data.push_back(jobs.at(id));
    }
    return answer(200, {{"data", data}});
  }
  if (s.path == "/v1/jobs" && s.method == "POST") {
    json body = json::parse(s.body);
    // With two jobs present the new one is "new-3" with reference "J-9002", as both are worked out
    // before it is added.
    std::string id = "new-" + std::to_string(jobs.size() + 1);
    addJob(id, "J-" + std::to_string(9000 + jobs.size()), body.at("name").get<std::string>());
    return answer(201, jobs[id]);
  }
  if (s.method == "GET" && path.starts_with(jobsPath)) {
    auto it = jobs.find(path.substr(jobsPath.size()));
    if (it == jobs.end()) return answer(404, {{"detail", "no such job"}});
    return answer(200, it->second);
  }
  const std::string importsPath = "/imports/";
  const size_t importAt = path.find(importsPath);
  // For "/v1/jobs/j1/imports/mozaik", importAt is 11, the kind is "mozaik" and the id below is the
  // 2 characters from 9, "j1".
  const std::string kind = importAt == std::string::npos ? "" : path.substr(importAt + importsPath.size());
  if (s.method == "POST" && path.starts_with(jobsPath) && (kind == "cabinet-vision" || kind == "mozaik")) {
    std::string id = path.substr(jobsPath.size(), importAt - jobsPath.size());
    if (!jobs.contains(id)) return answer(404, {{"detail", "no such job"}});
    // Works on a copy, so `pushAnswer` stays as the test set it.
    json result = pushAnswer;
    result["job_id"] = id;
    ++imports;
    return answer(201, result);
  }
  return answer(404, {{"detail", "no such route"}});
}

}  // namespace kl::test
