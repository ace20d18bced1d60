#include "app/routes.h"

#include <algorithm>
#include <array>

#include "api/error.h"
#include "app/app.h"
#include "app/body.h"
#include "app/sentence.h"
#include "base/secure.h"
#include "base/text.h"
#include "base/url.h"
#include "config/log.h"
#include "sys/browser.h"

namespace kl::app {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kPushLimit = std::chrono::seconds(240);

struct Route {
  std::string_view path;
  Lane lane;
};

constexpr std::array<Route, 11> kRoutes = {{
    {"/api/state", Lane::quick},
    {"/api/refresh", Lane::slow},
    {"/api/connect", Lane::slow},
    {"/api/disconnect", Lane::slow},
    {"/api/suggest", Lane::slow},
    {"/api/search", Lane::slow},
    {"/api/create-job", Lane::slow},
    {"/api/push", Lane::push},
    {"/api/unlink", Lane::slow},
    {"/api/choices", Lane::slow},
    {"/api/open", Lane::slow},
}};

// The path and the query of a request target.
std::pair<std::string_view, std::string_view> splitTarget(std::string_view target) {
  size_t q = target.find('?');
  return {target.substr(0, q), q == std::string_view::npos ? std::string_view() : target.substr(q + 1)};
}

const Route* findRoute(std::string_view path) {
  auto found = std::ranges::find(kRoutes, path, &Route::path);
  return found == kRoutes.end() ? nullptr : &*found;
}

bool isRoute(std::string_view path) { return findRoute(path) != nullptr; }

Reply replyText(int status, std::string json) {
  Reply r;
  r.status = status;
  r.headers = {
      {"Content-Type", "application/json"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  r.body = std::move(json);
  r.body.push_back('\n');
  return r;
}

Reply reply(int status, const Json& answer) {
  return replyText(status, answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Every failure of a route: 401 when the service refused the saved key, else 400.
Reply refuse(const Error& error) {
  const api::Error* service = error.find<api::Error>();
  int status = service != nullptr && service->Status == 401 ? 401 : 400;
  config::Log("request failed ({}): {}", status, error);
  return reply(status, Json{{"error", sentence(error)}});
}

Reply refuse(std::string_view text) { return refuse(Error(std::string(text))); }

// The failure of a request that the page gave up while it ran (its window closed, a
// newer search took its place): nobody reads the answer, and it is no failed request.
Reply refuse(const Context& ctx, const Error& error, std::string_view givenUp = {}) {
  if (ctx.end() != ContextEnd::canceled) return refuse(error);
  if (!givenUp.empty()) config::Log("{}", givenUp);
  return reply(400, Json{{"error", sentence(error)}});
}

Reply forbidden() {
  return Reply{
      403, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}, "forbidden\n"};
}

Json matches(const std::vector<Match>& found) {
  Json list = Json::array();
  for (const Match& m : found) list.push_back(toJson(m));
  return Json{{"jobs", list}};
}

std::string_view contentType(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
  };
  size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    std::string ext = toLower(path.substr(dot));
    for (const auto& [e, type] : types) {
      if (ext == e) return type;
    }
  }
  return "application/octet-stream";
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plusIsSpace` for form encoding. Nothing for a broken escape.
std::optional<std::string> unescape(std::string_view text, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Whether a browser goes where this program's own parse of `text` says. A browser
// takes a backslash for a slash, so in "https://evil.test\@app.kerfloom.test/" what
// this parser reads as a user part is the host to a browser; it drops white space
// and control characters or reads them its own way; and it may map a host of
// anything but letters, digits, dots and dashes to another one.
bool readsAsParsed(std::string_view text, const Url& url) {
  for (size_t i = 0; i < text.size();) {
    char32_t c = decodeUtf8(text, i);
    bool space = c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
                 c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == '\\' || c == 0xFFFD || space) return false;
  }
  if (!url.hasAuthority || !url.userinfo.empty()) return false;
  size_t start = text.find("//") + 2;
  std::string_view authority = text.substr(start, text.find_first_of("/?#", start) - start);
  if (authority.find('@') != std::string_view::npos) return false;
  std::string name = url.hostname();
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

}  // namespace

Result<std::string> queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), true);
    if (!key || *key != name) continue;
    auto value = unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!value) return fail("the query value {} holds a broken escape", name);
    return *value;
  }
  return std::string();
}

Routes::Routes(App& app, PageTree page, sys::Browser& browser, std::string token, std::string address)
    : app_(app), page_(std::move(page)), browser_(browser), token_(std::move(token)), address_(std::move(address)) {}

Reply Routes::handle(const Context& ctx, const Request& request) const {
  auto [path, query] = splitTarget(request.target);
  if (!isRoute(path)) return pageFile(path);
  if (!admits(request)) return forbidden();
  return api(ctx, path, query, request);
}

bool Routes::readsBody(const Request& head) const { return isRoute(splitTarget(head.target).first) && admits(head); }

Lane Routes::lane(const Request& head) const {
  const Route* route = findRoute(splitTarget(head.target).first);
  return route != nullptr && admits(head) ? route->lane : Lane::quick;
}

std::optional<Reply> Routes::answerNow(const Request& request) const {
  auto [path, query] = splitTarget(request.target);
  if (!isRoute(path)) return pageFile(path);
  if (!admits(request)) return forbidden();
  if (path != "/api/state") return std::nullopt;
  auto state = app_.StateNow();
  if (!state) return std::nullopt;
  return replyText(200, stateText(*state));
}

bool Routes::admits(const Request& request) const {
  // Both checks always run, so the answer takes as long whichever fails.
  bool tokenOK = constantTimeEqual(request.token, token_);
  bool hostOK = request.host == address_;
  return tokenOK && hostOK && !token_.empty();
}

Reply Routes::api(const Context& ctx, std::string_view route, std::string_view query, const Request& request) const {
  // The body of the routes that take one; `sentence` is the route's refusal of a bad one.
  auto body = [&](std::string_view refusal) -> Result<nlohmann::json> {
    auto decoded = decodeBody(request.body, request.bodyTruncated);
    if (!decoded && !refusal.empty()) return fail("{}", refusal);
    return decoded;
  };
  auto state = [&] { return replyText(200, stateText(app_.State())); };

  if (route == "/api/state") return state();
  if (route == "/api/refresh") {
    app_.Refresh(ctx);
    return state();
  }
  if (route == "/api/connect") {
    constexpr std::string_view bad = "Paste the connection code.";
    std::string code;
    auto b = body(bad);
    if (!b || !member(*b, "code", code)) return refuse(bad);
    if (auto r = app_.Connect(ctx, code); !r) return refuse(r.error());
    return state();
  }
  if (route == "/api/disconnect") {
    if (auto r = app_.Disconnect(); !r) return refuse(r.error());
    return state();
  }
  if (route == "/api/suggest") {
    auto found = app_.Suggest(ctx);
    if (!found) return refuse(ctx, found.error());
    return reply(200, matches(*found));
  }
  if (route == "/api/search") {
    auto text = queryValue(query, "q");
    if (!text) return refuse(Error("The search text could not be read. Type it again.", std::move(text.error())));
    auto found = app_.Search(ctx, *text);
    if (!found) return refuse(ctx, found.error());
    return reply(200, matches(*found));
  }
  if (route == "/api/create-job") {
    constexpr std::string_view bad = "Type a name for the new job.";
    std::string name;
    auto b = body(bad);
    if (!b || !member(*b, "name", name)) return refuse(bad);
    auto job = app_.CreateJob(ctx, name);
    if (!job) return refuse(job.error());
    return reply(200, api::toJson(*job));
  }
  if (route == "/api/push") {
    constexpr std::string_view bad = "Choose a job to push to.";
    std::string jobID;
    auto b = body(bad);
    if (!b || !member(*b, "job_id", jobID) || jobID.empty()) return refuse(bad);
    Context limited = ctx.withTimeout(kPushLimit);
    auto pushed = app_.Push(limited, jobID);
    limited.cancel();
    if (!pushed) return refuse(ctx, pushed.error(), "push stopped: the window was closed during the push");
    return reply(200, toJson(*pushed));
  }
  if (route == "/api/unlink") {
    if (auto r = app_.Unlink(); !r) return refuse(r.error());
    return state();
  }
  if (route == "/api/choices") {
    bool drawings = false, viewer = false, renders = false;
    std::string markup;
    auto b = body({});
    if (!b) return refuse(b.error());
    for (auto r : {member(*b, "drawings", drawings), member(*b, "viewer", viewer), member(*b, "renders", renders),
                   member(*b, "markup", markup)}) {
      if (!r) return refuse(r.error());
    }
    if (auto r = app_.SetMozaikChoices(drawings, viewer, renders, markup); !r) return refuse(r.error());
    return state();
  }
  return open(request);
}

Reply Routes::open(const Request& request) const {
  constexpr std::string_view bad = "Nothing to open.";
  std::string text;
  auto b = decodeBody(request.body, request.bodyTruncated);
  if (!b || !member(*b, "url", text)) return refuse(bad);

  std::string appBase = app_.AppBase();
  auto base = parseUrl(appBase);
  auto url = parseUrl(text);
  if (appBase.empty() || !base || !url || base->scheme != url->scheme || base->host.empty() ||
      !equalFold(base->host, url->host) || !readsAsParsed(text, *url)) {
    return refuse("That page is not part of the connected Kerfloom account, so it was not opened.");
  }
  if (auto opened = browser_.open(url->toString()); !opened) {
    return refuse(Error("Windows could not open the browser. Open Kerfloom yourself and go to the job.",
                        std::move(opened.error())));
  }
  return reply(200, Json{{"ok", true}});
}

Reply Routes::pageFile(std::string_view path) const {
  auto notFound = [] {
    return Reply{404,
                 {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
                 "404 page not found\n"};
  };
  auto decoded = unescape(path, false);
  if (!decoded || !decoded->starts_with('/')) return notFound();
  std::string name = decoded->substr(1);
  if (name.empty() || name.ends_with('/')) name += "index.html";
  const PageFile* file = page_.find(name);
  if (file == nullptr) return notFound();
  return Reply{200,
               {{"Content-Type", std::string(contentType(file->path))},
                {"X-Content-Type-Options", "nosniff"},
                {"Referrer-Policy", "no-referrer"},
                {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'self'"}},
               std::string(file->data)};
}

}  // namespace kl::app
