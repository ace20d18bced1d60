#include "sys/win32/winhttp.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/handle_win32.h"
#include "base/system_error.h"
#include "base/url.h"
#include "sys/win32/wide.h"

namespace kl::win32 {
namespace {

using sys::HttpFailure;

// What the asynchronous calls on one request report, shared with WinHTTP's threads
// until the handle is closed.
struct Exchange {
  // Guards the four result fields below. The buffer is outside it: the requesting thread touches
  // that only between calls.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  DWORD error = 0;
  DWORD bytes = 0;
  // What a write sends or a read fills: WinHTTP may still touch it after an
  // abandoned request has returned, so it lives as long as the exchange.
  std::vector<char> buffer;

  void finish(bool success, DWORD code, DWORD n) {
    {
      std::lock_guard lock(mu);
      done = true;
      ok = success;
      error = code;
      bytes = n;
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    cv.notify_all();
  }
};

// Runs on WinHTTP's threads. The context points to a shared pointer on the heap, which keeps the
// Exchange alive until the handle's closing event, the last one it gets, deletes it.
void CALLBACK onEvent(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* holder = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
  if (holder == nullptr) return;
  Exchange& x = **holder;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      x.finish(true, 0, 0);
      break;
    // A finished write puts its byte count behind info, while a finished read puts it in length
    // and has the buffer in info.
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      x.finish(true, 0, *static_cast<DWORD*>(info));
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      x.finish(true, 0, length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      x.finish(false, static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete holder;
      break;
    default:
      break;
  }
}

// Why an abandoned request was given up.
enum class Expiry { none, context, silence, answer };

// An asynchronous request: every call is started, then waited for until it
// completes, its own time runs out or the context ends. Closing the handle abandons
// what is under way without waiting for it (Wine finishes a pending call first); what
// WinHTTP still uses then is the exchange's own.
class Request {
 public:
  Request(HINTERNET h, const Context& ctx) : h_(h), ctx_(ctx), x_(std::make_shared<Exchange>()) {}

  // Has WinHTTP report this request's calls to the exchange; false, with the error in
  // lastError, when it will not, for then no call would ever complete.
  bool watch() {
    auto holder = std::make_unique<std::shared_ptr<Exchange>>(x_);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder.get());
    if (!WinHttpSetOption(get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(get(), onEvent, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      lastError = GetLastError();
      return false;
    }
    // The handle's closing deletes it now.
    context_ = reinterpret_cast<DWORD_PTR>(holder.release());
    return true;
  }

  HINTERNET get() const { return h_.get(); }
  // What the callback gets with every event; WinHttpSendRequest must pass it again.
  DWORD_PTR context() const { return context_; }
  bool abandoned() const { return expiry_ != Expiry::none; }
  Expiry expiry() const { return expiry_; }

  // Runs one asynchronous call that must complete within `limit`, which `why` names;
  // false when it failed, with the error in lastError.
  template <class Start>
  bool run(Start start, std::chrono::milliseconds limit, Expiry why) {
    {
      std::lock_guard lock(x_->mu);
      x_->done = false;
    }
    if (!start()) {
      lastError = GetLastError();
      return false;
    }
    auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(x_->mu);
    // The context and the time are looked at between short waits: WinHTTP cannot
    // wait for the context, and its own time limits differ between versions.
    while (!x_->done) {
      Expiry expired = ctx_.done() ? Expiry::context : std::chrono::steady_clock::now() >= until ? why : Expiry::none;
      if (expired != Expiry::none) {
        lock.unlock();
        expiry_ = expired;
        h_.reset();
        lastError = ERROR_WINHTTP_OPERATION_CANCELLED;
        return false;
      }
      x_->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    bytes = x_->bytes;
    if (!x_->ok) lastError = x_->error;
    return x_->ok;
  }

  bool write(std::string_view slice, std::chrono::milliseconds limit) {
    x_->buffer.assign(slice.begin(), slice.end());
    return run(
        [&] { return WinHttpWriteData(get(), x_->buffer.data(), static_cast<DWORD>(x_->buffer.size()), nullptr); },
        limit, Expiry::silence);
  }

  // Appends what one read gives to `out`; false when it failed, else `got` is 0 at the end.
  bool read(size_t want, std::string& out, DWORD& got, std::chrono::milliseconds limit) {
    x_->buffer.resize(want);
    if (!run([&] { return WinHttpReadData(get(), x_->buffer.data(), static_cast<DWORD>(want), nullptr); }, limit,
             Expiry::silence))
      return false;
    got = std::min<DWORD>(bytes, static_cast<DWORD>(want));
    out.append(x_->buffer.data(), got);
    return true;
  }

  DWORD lastError = 0;
  DWORD bytes = 0;

 private:
  InternetHandle h_;
  Context ctx_;
  std::shared_ptr<Exchange> x_;
  DWORD_PTR context_ = 0;
  Expiry expiry_ = Expiry::none;
};

// The text is empty for a code not listed, which makes failure use the system's own message.
std::string_view winhttpText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the server did not answer in time";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "the connection to the server could not be made";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the server was reset or closed";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the request was cancelled";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer was not HTTP";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the server's certificate was not accepted";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the address's scheme is not http or https";
    case ERROR_WINHTTP_INVALID_URL:
      return "the address is not valid";
    default:
      return {};
  }
}

// The failure of the WinHTTP call that just failed.
Error failure(DWORD code, std::string_view step, HttpFailure::Kind kind, int status = 0, bool bodySent = false) {
  Error cause =
      winhttpText(code).empty()
          ? systemError(code)
          : Error(fmt::format("{} (WinHTTP error {})", winhttpText(code), code)).withPayload(SystemError{code});
  if (code == ERROR_WINHTTP_TIMEOUT && kind == HttpFailure::noAnswer) kind = HttpFailure::timedOut;
  return wrap(std::move(cause), "{}", step).withPayload(HttpFailure{kind, status, bodySent});
}

// CR or LF in a value would start a header line of its own. The length 3 is given because the set
// includes a NUL, where a plain C string would end.
bool badHeaderText(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// Lines without a colon are skipped, the closing blank line among them. "HTTP/1.1 200 OK", "A: 1"
// and a blank line give the single pair "A", "1". Repeated names stay separate entries, in the
// order received.
sys::HttpHeaders parseHeaders(std::string_view raw) {
  sys::HttpHeaders headers;
  bool first = true;
  while (!raw.empty()) {
    size_t end = raw.find("\r\n");
    std::string_view line = raw.substr(0, end);
    raw = end == raw.npos ? std::string_view() : raw.substr(end + 2);
    if (std::exchange(first, false)) continue;  // the status line
    size_t colon = line.find(':');
    if (colon == line.npos) continue;
    headers.emplace_back(std::string(trimSpace(line.substr(0, colon))), std::string(trimSpace(line.substr(colon + 1))));
  }
  return headers;
}

// Takes the first value that is a decimal number from end to end and fits 64 bits. One such as
// "12x" is passed over and the search goes on.
std::optional<uint64_t> contentLength(const sys::HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (!equalFold(name, "Content-Length")) continue;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && end == value.data() + value.size()) return n;
  }
  return std::nullopt;
}

// The system's proxy settings; older systems without automatic ones take the default proxy.
HINTERNET openSession() {
  // Both attempts ask for an asynchronous session, because Request::run depends on completion
  // events.
  HINTERNET h = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                            WINHTTP_FLAG_ASYNC);
  if (h == nullptr) {
    h = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                    WINHTTP_FLAG_ASYNC);
  }
  return h;
}

}  // namespace

Result<> prepareRequest(void* request, const sys::HttpLimits& limits) {
  // WinHTTP's own limits only back ours up: each wait of send has its own.
  auto backstop = std::max(limits.silence, limits.answer) + std::chrono::seconds(5);
  int most = static_cast<int>(std::min<int64_t>(backstop.count(), INT32_MAX));
  // The wait for the answer's headers is apart from the others: 90 s unless set.
  DWORD headers = static_cast<DWORD>(most);
  if (!WinHttpSetTimeouts(request, most, most, most, most) ||
      !WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers, sizeof headers)) {
    return fail(failure(GetLastError(), "set the time limits", HttpFailure::noAnswer));
  }

  // A redirect would carry the key and the tenant to whatever origin it names.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  bool policy = WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  bool disabled = WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  if (!policy && !disabled) return fail(failure(GetLastError(), "turn off redirects", HttpFailure::noAnswer));
  return {};
}

Result<sys::HttpResponse> WinHttp::send(const Context& ctx, const sys::HttpRequest& request, size_t maxBody) {
  auto invalid = [](Error e) { return fail(std::move(e).withPayload(HttpFailure{HttpFailure::invalidRequest})); };
  auto url = parseUrl(request.url);
  if (!url) return invalid(url.error());
  if ((url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
    return invalid(errorf("unsupported address {}", quote(request.url)));
  }
  for (const auto& [name, value] : request.headers) {
    if (badHeaderText(name) || badHeaderText(value)) return invalid(errorf("invalid value for header {}", quote(name)));
  }
  if (auto e = ctx.err()) {
    bool late = ctx.end() == ContextEnd::deadlineExceeded;
    return fail(std::move(*e).withPayload(HttpFailure{late ? HttpFailure::timedOut : HttpFailure::noAnswer}));
  }

  bool secure = url->scheme == "https";
  INTERNET_PORT port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (std::string p = url->port(); !p.empty()) {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    if (ec != std::errc() || n == 0 || n > 65535) return invalid(errorf("invalid port {}", quote(p)));
    port = static_cast<INTERNET_PORT>(n);
  }
  std::string target = url->path.empty() ? "/" : url->path;
  if (!url->query.empty()) target += "?" + url->query;

  const sys::HttpLimits& limits = request.limits;
  InternetHandle session(openSession());
  if (!session) return fail(failure(GetLastError(), "open the HTTP session", HttpFailure::noAnswer));

  InternetHandle connection(WinHttpConnect(session.get(), wide(url->hostname()).c_str(), port, 0));
  if (!connection) return fail(failure(GetLastError(), "connect", HttpFailure::noAnswer));
  HINTERNET raw = WinHttpOpenRequest(connection.get(), wide(request.method).c_str(), wide(target).c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     WINHTTP_FLAG_ESCAPE_DISABLE | (secure ? WINHTTP_FLAG_SECURE : 0));
  if (raw == nullptr) return fail(failure(GetLastError(), "open the request", HttpFailure::noAnswer));
  Context limited = ctx.withTimeout(limits.whole);
  Request handle(raw, limited);
  if (!handle.watch()) return fail(failure(handle.lastError, "watch the request", HttpFailure::noAnswer));

  if (auto ready = prepareRequest(handle.get(), limits); !ready) return fail(std::move(ready.error()));

  int status = 0;
  bool delivered = false;
  auto failed = [&](std::string_view step) -> Result<sys::HttpResponse> {
    HttpFailure::Kind kind = status != 0 ? HttpFailure::cutOff : HttpFailure::noAnswer;
    switch (handle.expiry()) {
      case Expiry::none:
        return fail(failure(handle.lastError, step, kind, status, delivered));
      case Expiry::silence:
        if (kind == HttpFailure::noAnswer) kind = HttpFailure::timedOut;
        return fail(wrap(errorf("no byte moved for {} ms", limits.silence.count()), "{}", step)
                        .withPayload(HttpFailure{kind, status, delivered}));
      case Expiry::answer:
        return fail(wrap(errorf("no answer came within {} ms of the body's end", limits.answer.count()), "{}", step)
                        .withPayload(HttpFailure{HttpFailure::answerLate, 0, delivered}));
      case Expiry::context:
        break;
    }
    bool late = limited.end() == ContextEnd::deadlineExceeded;
    if (kind == HttpFailure::noAnswer && late) kind = HttpFailure::timedOut;
    bool wholeRanOut = late && ctx.end() != ContextEnd::deadlineExceeded;
    Error why = wholeRanOut ? errorf("the time limit of {} ms ran out", limits.whole.count()) : *limited.err();
    return fail(wrap(std::move(why), "{}", step).withPayload(HttpFailure{kind, status, delivered}));
  };

  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += wide(name) + L": " + wide(value) + L"\r\n";
  if (!headers.empty() && !WinHttpAddRequestHeaders(handle.get(), headers.c_str(), static_cast<DWORD>(-1),
                                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail(failure(GetLastError(), "set the request headers", HttpFailure::noAnswer));
  }

  uint64_t total = 0;
  for (std::string_view piece : request.body) total += piece.size();
  if (total > UINT32_MAX) return invalid(errorf("the request body of {} bytes is too large", total));
  if (!handle.run(
          [&] {
            return WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                      static_cast<DWORD>(total), handle.context());
          },
          limits.silence, Expiry::silence)) {
    return failed("send the request");
  }
  // In slices through the exchange's buffer, so an abandoned write never reads the
  // caller's memory after send has returned. Each slice must go out within the
  // silence limit, so they are small enough for the slowest line that still moves.
  constexpr size_t kSlice = 16 * 1024;
  bool bodySent = true;
  DWORD writeError = 0;
  uint64_t sent = 0;
  for (std::string_view piece : request.body) {
    for (size_t at = 0; bodySent && at < piece.size(); at += kSlice) {
      DWORD size = static_cast<DWORD>(std::min(kSlice, piece.size() - at));
      bodySent = handle.write(piece.substr(at, size), limits.silence);
      writeError = handle.lastError;
      if (bodySent) {
        sent += handle.bytes;
        if (request.sending) request.sending(sent, total);
      }
    }
  }
  // A service may refuse from the headers alone (a revoked key) and close the
  // connection while the body is still going out: its answer is what counts then.
  // Once a whole body went out the service may take a while over it.
  delivered = bodySent && total > 0;
  if (handle.abandoned() ||
      !handle.run([&] { return WinHttpReceiveResponse(handle.get(), nullptr); },
                  delivered ? limits.answer : limits.silence, delivered ? Expiry::answer : Expiry::silence)) {
    if (bodySent) return failed("receive the answer");
    handle.lastError = writeError;
    return failed("send the request body");
  }

  DWORD code = 0;
  DWORD size = sizeof code;
  if (!WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failed("read the answer's status");
  }
  sys::HttpResponse response;
  response.status = status = static_cast<int>(code);

  size = 0;
  WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (size > 0) {
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                            &size, WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      response.headers = parseHeaders(narrow(raw));
    }
  }

  std::string& body = response.body;
  for (DWORD got = 1; got != 0 && body.size() < maxBody;) {
    if (!handle.read(std::min<size_t>(64 * 1024, maxBody - body.size()), body, got, limits.silence)) {
      return failed("read the answer");
    }
  }
  if (auto length = contentLength(response.headers); length && body.size() < std::min<uint64_t>(*length, maxBody)) {
    return fail(errorf("the answer ended after {} of its {} bytes", body.size(), *length)
                    .withPayload(HttpFailure{HttpFailure::cutOff, status, delivered}));
  }
  return response;
}

}  // namespace kl::win32
