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

struct Route {
  std::string_view path;
  Lane lane;
};

constexpr std::array<Route, 12> kRoutes = {{
    {"/api/state", Lane::quick},
    {"/api/refresh", Lane::read},
    {"/api/connect", Lane::slow},
    {"/api/disconnect", Lane::slow},
    {"/api/suggest", Lane::slow},
    {"/api/search", Lane::slow},
    {"/api/create-job", Lane::slow},
    {"/api/push", Lane::push},
    {"/api/progress", Lane::quick},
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

}  // namespace

bool acceptsGzip(std::string_view acceptEncoding) {
  std::optional<bool> named;
  bool any = false;  // "*" speaks for every coding not named
  while (!acceptEncoding.empty()) {
    size_t comma = acceptEncoding.find(',');
    std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    size_t semi = item.find(';');
    std::string coding = toLower(trimSpace(item.substr(0, semi)));
    bool refused = false;
    for (std::string_view rest = semi == std::string_view::npos ? "" : item.substr(semi + 1); !rest.empty();) {
      size_t next = rest.find(';');
      std::string_view param = trimSpace(rest.substr(0, next));
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
      // A weight of zero, however many zeros it is written with, refuses the coding.
      if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        std::string_view weight = param.substr(2);
        refused = !weight.empty() && std::ranges::all_of(weight, [](char c) { return c == '0' || c == '.'; });
      }
    }
    if (coding == "gzip" || coding == "x-gzip") named = !refused;
    if (coding == "*") any = !refused;
  }
  return named.value_or(any);
}

Routes::Routes(App& app, PageTree page, sys::Browser& browser, std::string token, std::string address)
    : app_(app), page_(std::move(page)), browser_(browser), token_(std::move(token)), address_(std::move(address)) {}

Reply Routes::handle(const Context& ctx, const Request& request) const {
  auto [path, query] = splitTarget(request.target);
  if (!isRoute(path)) return pageFile(path, request.acceptEncoding);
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
  if (!isRoute(path)) return pageFile(path, request.acceptEncoding);
  if (!admits(request)) return forbidden();
  if (path == "/api/progress") return reply(200, toJson(app_.PushProgressNow()));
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
  if (route == "/api/progress") return reply(200, toJson(app_.PushProgressNow()));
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
    if (!found) return refuse(found.error());
    return reply(200, matches(*found));
  }
  if (route == "/api/search") {
    auto text = queryValue(query, "q");
    if (!text) return refuse(Error("The search text could not be read. Type it again.", std::move(text.error())));
    auto found = app_.Search(ctx, *text);
    if (!found) return refuse(found.error());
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
    auto pushed = app_.Push(ctx, jobID);
    if (!pushed) return refuse(pushed.error());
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

Reply Routes::pageFile(std::string_view path, std::string_view acceptEncoding) const {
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
  Reply r{200,
          {{"Content-Type", std::string(contentType(file->path))},
           {"X-Content-Type-Options", "nosniff"},
           {"Referrer-Policy", "no-referrer"},
           {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'self'"}},
          {}};
  // The build keeps a gzip copy of each text file beside it.
  const PageFile* packed = page_.find(name + ".gz");
  if (packed != nullptr && packed->data.size() < file->data.size()) {
    r.headers.emplace_back("Vary", "Accept-Encoding");
    if (acceptsGzip(acceptEncoding)) {
      r.headers.emplace_back("Content-Encoding", "gzip");
      file = packed;
    }
  }
  r.body = std::string(file->data);
  return r;
}

}  // namespace kl::app
