#include "api/client.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/secure.h"
#include "base/text.h"
#include "base/version.h"

namespace kl::api {
namespace {

// Deeper than any answer of the service; a deeper one is refused before it is built.
constexpr int kMaxDepth = 64;

constexpr std::string_view kTookTooLong =
    "Kerfloom took too long to answer. Check this PC's internet connection and try again.";
constexpr std::string_view kCouldNotReach =
    "Could not reach Kerfloom. Check this PC's internet connection and try again.";
constexpr std::string_view kCutOff = "The answer from Kerfloom was cut off. Try again.";
constexpr std::string_view kAnswerLate =
    "Kerfloom received everything but did not answer within {}. Look in Kerfloom before you push again: it may have "
    "arrived.";
constexpr std::string_view kBrokeAfter =
    "Kerfloom received everything, then the connection broke before it answered. Look in Kerfloom before you push "
    "again: it may have arrived.";
constexpr std::string_view kRedirected =
    "Kerfloom answered from another address ({}). Check the connection code, or ask Kerfloom's support.";
constexpr std::string_view kCannotRead =
    "Kerfloom sent an answer this version of Kerfloom Push cannot read. Download the newest Kerfloom Push and try "
    "again.";

// Whether JSON text stops in the middle of a value: the parser ran out of input.
bool endsMidValue(std::string_view body) {
  struct Reader : nlohmann::json_sax<nlohmann::json> {
    size_t failedAt = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception&) override {
      failedAt = position;
      return false;
    }
  };
  // An empty text also fails at its end, but no value had begun.
  if (trimSpace(body).empty()) return false;
  Reader reader;
  nlohmann::json::sax_parse(body, &reader);
  // The parser counts the end of input as one more character: {"a":1 has 6 bytes and fails at 7,
  // while {"a":1] fails at 7 of its 7 bytes and is merely wrong. Without an error failedAt stays
  // 0.
  return reader.failedAt > body.size();
}

// A chunked answer whose connection broke may reach us as if it had ended (Wine's
// WinHTTP does so); JSON that stops mid-value is then the sign that it was cut off.
bool cutChunked(const sys::HttpResponse& answer) {
  bool chunked = false;
  for (const auto& [name, value] : answer.headers) {
    if (equalFold(name, "Transfer-Encoding") && toLower(value).find("chunked") != std::string::npos) chunked = true;
  }
  // A body that filled kMaxAnswer can stop mid-value because of our own limit, so it does not
  // count as cut off.
  return chunked && answer.body.size() < kMaxAnswer && endsMidValue(answer.body);
}

// "5 minutes", "1 minute", "30 seconds".
std::string spell(std::chrono::milliseconds d) {
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(d).count();
  if (minutes >= 1) return fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
  auto seconds = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(d).count());
  return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

// The sentence for a request that got no answer.
kl::Error noAnswer(const Context& ctx, kl::Error cause) {
  const sys::HttpFailure* failure = cause.find<sys::HttpFailure>();
  bool timedOut =
      (failure && (failure->kind == sys::HttpFailure::timedOut || failure->kind == sys::HttpFailure::answerLate)) ||
      ctx.end() == ContextEnd::deadlineExceeded ||
      (cause.find<ContextEnd>() && *cause.find<ContextEnd>() == ContextEnd::deadlineExceeded);
  return serviceError(0, std::string(timedOut ? kTookTooLong : kCouldNotReach), std::move(cause));
}

// The origin a redirect points to, as the user may read it: scheme, host and port,
// nothing of the path or the query. A relative target is on the origin asked.
std::string redirectOrigin(const sys::HttpResponse& answer, const Url& asked) {
  std::string location;
  for (const auto& [name, value] : answer.headers) {
    if (equalFold(name, "Location")) location = value;
  }
  constexpr const char* unnamed = "an address it did not name";
  auto target = parseUrl(location);
  if (location.empty() || !target) return unnamed;
  const Url& where = target->hasAuthority ? *target : asked;
  std::string scheme = where.scheme.empty() ? asked.scheme : where.scheme;
  bool plain = !where.host.empty() && std::ranges::all_of(where.host, [](char c) {
    return isAsciiDigit(c) || isAsciiAlpha(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
  if (!plain || (scheme != "http" && scheme != "https")) return unnamed;
  return fmt::format("{}://{}", scheme, toLower(where.host));
}

// Whether a failed try may be tried again: the connection broke or no answer came, but
// the service did not refuse, even in an answer cut off.
bool droppedConnection(const kl::Error& error) {
  const api::Error* service = error.find<api::Error>();
  if (service == nullptr || (service->Status >= 300 && service->Status < 500)) return false;
  if (service->Status == 502 || service->Status == 503 || service->Status == 504) return true;
  const sys::HttpFailure* failure = error.find<sys::HttpFailure>();
  if (failure == nullptr) return service->Status == 0 || service->Message == kCutOff;
  return failure->kind != sys::HttpFailure::invalidRequest;
}

}  // namespace

std::optional<nlohmann::json> parseAnswer(std::string_view body) {
  if (jsonNestsDeeperThan(body, kMaxDepth)) return std::nullopt;
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

Result<std::string> randomID() { return randomHex(16); }

kl::Error refusal(int status, std::string_view body) {
  std::string code, message;
  if (auto j = parseAnswer(body); j && j->is_object()) {
    // "detail" is tried before "error", and the first message that is not empty ends the search. A
    // code found on the way is kept: {"detail":{"code":"x"},"error":"No"} gives code x with
    // message No.
    for (const char* name : {"detail", "error"}) {
      auto it = j->find(name);
      if (it == j->end()) continue;
      if (it->is_object()) {
        if (auto m = it->find("message"); m != it->end() && m->is_string()) message = m->get<std::string>();
        if (auto c = it->find("code"); c != it->end() && c->is_string()) code = c->get<std::string>();
      } else if (it->is_string()) {
        message = it->get<std::string>();
      }
      if (!message.empty()) break;
    }
    if (auto m = j->find("message"); message.empty() && m != j->end() && m->is_string()) {
      message = m->get<std::string>();
    }
    if (auto c = j->find("code"); code.empty() && c != j->end() && c->is_string()) code = c->get<std::string>();
  }
  // Reached, for instance, when the body is not JSON; each branch sets a sentence, so the message
  // is never empty after this.
  if (message.empty()) {
    if (status == 401) {
      message =
          "Kerfloom did not accept this PC's key. It may have been revoked. Disconnect, then connect again with a new "
          "connection code.";
    } else if (status == 403) {
      message = "This PC's key is not allowed to do that. Ask a Kerfloom admin to create a new connection code.";
    } else if (status < 500) {
      message = fmt::format("Kerfloom refused the request (error {}).", status);
    } else {
      message = fmt::format("Kerfloom had a problem (error {}). Try again in a minute.", status);
    }
  }
  return serviceError(status, std::move(code), std::move(message));
}

Result<> Client::send(const Context& ctx, std::string_view method, std::string_view path, const Query& query,
                      const Body* body, const Decoder& out, Resend resend) const {
  sys::HttpRequest request;
  request.method = method;
  request.url = Base + std::string(path);
  if (std::string q = encodeQuery(query); !q.empty()) request.url += "?" + q;
  auto asked = parseUrl(request.url);
  if (!asked) return fail(asked.error());

  request.headers = {{"X-Api-Key", Key},
                     {"X-Tenant-Id", TenantID},
                     {"User-Agent", fmt::format("kerfloom-push/{} (windows)", kVersion)},
                     {"Accept", "application/json"}};
  if (body != nullptr) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->pieces();
  }
  // One key for every try, so that the service acts once however often it is sent.
  if (method == "POST") {
    auto id = randomID();
    if (!id) return fail(id.error());
    request.headers.emplace_back("Idempotency-Key", std::move(*id));
  }
  request.limits = Limits;
  if (resend == Resend::onDrop) request.sending = OnSending;

  int attempts = resend == Resend::onDrop ? kAttempts : 1;
  // Whether a try's whole body reached the service, which may have acted on it however
  // the later tries end, and whether the last such try waited out its answer.
  bool delivered = false;
  bool waitedOut = false;
  // Every end of a push without an answer, its own time running out included, must not
  // read as if nothing arrived: the user would push again under a new key. Only a
  // window that closed reads no sentence. A request never sent again is not a push.
  auto unanswered = [&](Result<> r) -> Result<> {
    if (resend == Resend::never || !delivered || ctx.end() == ContextEnd::canceled) return r;
    std::string sentence = waitedOut ? fmt::format(kAnswerLate, spell(Limits.answer)) : std::string(kBrokeAfter);
    return fail(serviceError(0, std::move(sentence), std::move(r.error())));
  };
  for (int attempt = 1;; ++attempt) {
    auto r = exchange(ctx, request, *asked, out);
    if (r) return r;
    const sys::HttpFailure* failure = r.error().find<sys::HttpFailure>();
    if (failure && (failure->bodySent || failure->kind == sys::HttpFailure::answerLate)) {
      delivered = true;
      waitedOut = failure->kind == sys::HttpFailure::answerLate;
    }
    if (!droppedConnection(r.error())) return r;
    if (attempt == attempts || ctx.done()) return unanswered(std::move(r));
    if (OnRetry) OnRetry(attempt + 1, attempts);
    auto pause = Limits.pauses[std::min<size_t>(attempt - 1, Limits.pauses.size() - 1)];
    if (ctx.waitFor(pause)) return unanswered(std::move(r));
  }
}

Result<> Client::exchange(const Context& ctx, const sys::HttpRequest& request, const Url& asked,
                          const Decoder& out) const {
  auto answer = HTTP.send(ctx, request, kMaxAnswer);
  if (!answer) {
    const sys::HttpFailure* failure = answer.error().find<sys::HttpFailure>();
    if (failure && failure->kind == sys::HttpFailure::invalidRequest) return fail(answer.error());
    if (failure && failure->kind == sys::HttpFailure::cutOff) {
      return fail(serviceError(failure->status, std::string(kCutOff), answer.error()));
    }
    return fail(noAnswer(ctx, answer.error()));
  }
  if (cutChunked(*answer)) {
    // Told as WinHTTP tells a cut it notices itself: a success means the service had the body.
    bool bodySent = answer->status >= 200 && answer->status < 300 &&
                    std::ranges::any_of(request.body, [](std::string_view piece) { return !piece.empty(); });
    return fail(serviceError(
        answer->status, std::string(kCutOff),
        kl::Error(fmt::format("the chunked answer stopped after {} bytes, inside its JSON", answer->body.size()))
            .withPayload(sys::HttpFailure{sys::HttpFailure::cutOff, answer->status, bodySent})));
  }
  // Never followed: the key and the tenant go to the connected service's origin only.
  if (answer->status >= 300 && answer->status < 400) {
    return fail(serviceError(answer->status, {}, fmt::format(kRedirected, redirectOrigin(*answer, asked))));
  }
  if (answer->status >= 400) return fail(refusal(answer->status, answer->body));
  if (!out) return {};
  auto j = parseAnswer(answer->body);
  if (!j || !out(*j)) return fail(serviceError(answer->status, {}, std::string(kCannotRead)));
  return {};
}

}  // namespace kl::api
