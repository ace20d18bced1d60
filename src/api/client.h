#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/body.h"
#include "api/error.h"
#include "api/records.h"
#include "base/context.h"
#include "base/url.h"
#include "sys/http.h"

namespace kl::api {

// The most of an answer that is read; the rest of a longer one is left unread.
inline constexpr size_t kMaxAnswer = 32 * 1024 * 1024;

// Reads a successful answer into the caller's record; false when it has the wrong shape.
using Decoder = std::function<bool(const nlohmann::json&)>;

// Whether a request whose connection broke is sent again.
enum class Resend { never, onDrop };

// The Kerfloom service's client for one user action. It keeps no state of its own,
// so requests may run at once from several threads.
struct Client {
  std::string Base;  // the API root without "/" at its end
  std::string TenantID;
  std::string Key;
  sys::Http& HTTP;
  sys::HttpLimits Limits;
  // Told how the body of a request that may be sent again goes out, and when the
  // request is tried again after its connection broke: try 2 or 3 of 3.
  std::function<void(std::uint64_t sent, std::uint64_t total)> OnSending;
  std::function<void(int attempt, int attempts)> OnRetry;

  // The most tries of a request that may be sent again.
  static constexpr int kAttempts = 3;

  // One request: `path` is appended to Base as it is; `body` is sent when given and
  // `out` reads a successful answer. Every failure of the exchange is an api::Error.
  // With Resend::onDrop a broken connection, an answer that did not come in time or a
  // 502, 503 or 504 is tried again with the same Idempotency-Key, so the service acts
  // once; a refusal is never sent again. Once a try's whole body went out, such a
  // request that ends without an answer says that it may have arrived.
  Result<> send(const Context& ctx, std::string_view method, std::string_view path, const Query& query,
                const Body* body, const Decoder& out, Resend resend = Resend::never) const;

  Result<api::Account> Account(const Context& ctx) const;
  Result<std::vector<api::Job>> SearchJobs(const Context& ctx, std::string_view text, int limit) const;
  Result<api::Job> Job(const Context& ctx, std::string_view id) const;
  Result<api::Job> CreateJob(const Context& ctx, std::string_view name) const;
  Result<PushResult> PushCabinetVision(const Context& ctx, std::string_view jobID, const Tables& tables,
                                       const std::optional<JobFile>& jobFile, std::string_view programVersion) const;
  Result<PushResult> PushMozaik(const Context& ctx, std::string_view jobID, const JobFile& file,
                                const std::vector<Picture>& pictures, std::string_view drawingMarkup,
                                std::string_view programVersion) const;

 private:
  // One try of a request.
  Result<> exchange(const Context& ctx, const sys::HttpRequest& request, const Url& asked, const Decoder& out) const;
};

// The error for an answer with status 400 or above: the service's own words when its
// body carries them, else a sentence chosen by the status.
kl::Error refusal(int status, std::string_view body);

// 32 lower-case hex digits from the system's cryptographic random source.
Result<std::string> randomID();

// Parses an answer as JSON, refusing nesting deeper than any answer of the service.
std::optional<nlohmann::json> parseAnswer(std::string_view body);

}  // namespace kl::api
