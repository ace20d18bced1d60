/*
 * Answers the page's requests: a path found in the route table goes through the guard to its
 * handler, and any other path is looked up among the page's files, without the guard. A caller can
 * ask readsBody and lane with the head alone, then try answerNow, and call handle when that gives
 * nothing. Each of these finds the route and checks the guard for itself, so none relies on an
 * earlier call. Handlers pass the work to App and turn its failures into a JSON error sentence.
 * Routes changes none of its own members after construction.
 */
#include "app/routes.h"

#include <algorithm>
#include <iterator>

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

// The path and the query of a request target.
std::pair<std::string_view, std::string_view> splitTarget(std::string_view target) {
  // Without a '?' q is npos, and substr(0, npos) is the whole target. "/api/search?q=oak" gives
  // "/api/search" and "q=oak". Both views point into the target's text, which has to outlive them.
  size_t q = target.find('?');
  return {target.substr(0, q), q == std::string_view::npos ? std::string_view() : target.substr(q + 1)};
}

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
  // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; the default
  // handler would throw on them.
  return replyText(status, answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Every failure of a route: 401 when the service refused the saved key, else 400.
Reply refuse(const Error& error) {
  const api::Error* service = error.find<api::Error>();
  // Other statuses of the service are not passed on: its 404 or 500 reaches the page as 400, so a
  // 401 here has one meaning.
  int status = service != nullptr && service->Status == 401 ? 401 : 400;
  config::Log("request failed ({}): {}", status, error);
  return reply(status, Json{{"error", sentence(error)}});
}

Reply refuse(std::string_view text) { return refuse(Error(std::string(text))); }

// The failure of a request that the page gave up while it ran (its window closed, a
// newer search took its place): nobody reads the answer, and it is no failed request.
Reply refuse(const Context& ctx, const Error& error, std::string_view givenUp = {}) {
  // Only a canceled context takes the quiet way; one that ended otherwise is logged as a failure
  // like any other.
  if (ctx.end() != ContextEnd::canceled) return refuse(error);
  if (!givenUp.empty()) config::Log("{}", givenUp);
  return reply(400, Json{{"error", sentence(error)}});
}

Reply forbidden() {
  return Reply{
      403, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}, "forbidden\n"};
}

Json matches(const std::vector<Match>& found) {
  // Made an array from the start, because a default Json is null: an empty search answers
  // {"jobs":[]}.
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
  // A dot counts only in the last part of the path: "app.min.js" gives ".js", while "v1.2/readme"
  // has no extension and falls through to the general type.
  size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    std::string ext = toLower(path.substr(dot));
    for (const auto& [e, type] : types) {
      if (ext == e) return type;
    }
  }
  return "application/octet-stream";
}

// What a route's handler works with: the request that passed the guard, and the
// program behind the page.
struct Call {
  // The members are references, and the query is a view into request.target, so a Call must not
  // outlive the handle() that builds it.
  const Context& ctx;
  const Request& request;
  std::string_view query;
  App& app;
  sys::Browser& browser;

  // The request's JSON body; `refusal` is the route's sentence for a bad one.
  Result<nlohmann::json> body(std::string_view refusal) const {
    auto decoded = decodeBody(request.body, request.bodyTruncated);
    // An empty refusal keeps the decoder's own error, which the choices route passes on.
    if (!decoded && !refusal.empty()) return fail("{}", refusal);
    return decoded;
  }
  Reply state() const { return replyText(200, stateText(app.State())); }
};

Reply state(const Call& c) { return c.state(); }

Reply progress(const Call& c) { return reply(200, toJson(c.app.PushProgressNow())); }

Reply refresh(const Call& c) {
  c.app.Refresh(c.ctx);
  return c.state();
}

Reply connect(const Call& c) {
  constexpr std::string_view bad = "Paste the connection code.";
  std::string code;
  auto b = c.body(bad);
  // The order matters: *b may be read only once b is known to hold a body. The routes below rely
  // on the same short circuit.
  if (!b || !member(*b, "code", code)) return refuse(bad);
  if (auto r = c.app.Connect(c.ctx, code); !r) return refuse(r.error());
  return c.state();
}

Reply disconnect(const Call& c) {
  if (auto r = c.app.Disconnect(); !r) return refuse(r.error());
  return c.state();
}

Reply suggest(const Call& c) {
  auto found = c.app.Suggest(c.ctx);
  // The page may give up this request midway, so the context decides how the failure is logged.
  // createJob uses the plain form, and its failures are logged even when the page has gone.
  if (!found) return refuse(c.ctx, found.error());
  return reply(200, matches(*found));
}

Reply search(const Call& c) {
  auto text = queryValue(c.query, "q");
  if (!text) return refuse(Error("The search text could not be read. Type it again.", std::move(text.error())));
  auto found = c.app.Search(c.ctx, *text);
  if (!found) return refuse(c.ctx, found.error());
  return reply(200, matches(*found));
}

Reply createJob(const Call& c) {
  constexpr std::string_view bad = "Type a name for the new job.";
  std::string name;
  auto b = c.body(bad);
  if (!b || !member(*b, "name", name)) return refuse(bad);
  auto job = c.app.CreateJob(c.ctx, name);
  if (!job) return refuse(job.error());
  return reply(200, api::toJson(*job));
}

Reply push(const Call& c) {
  constexpr std::string_view bad = "Choose a job to push to.";
  std::string jobID;
  auto b = c.body(bad);
  // An empty job_id is refused here, before App starts a push.
  if (!b || !member(*b, "job_id", jobID) || jobID.empty()) return refuse(bad);
  auto pushed = c.app.Push(c.ctx, jobID);
  // The extra text leaves a line in the log for a push that was given up; a suggestion or search
  // that was given up leaves none.
  if (!pushed) return refuse(c.ctx, pushed.error(), "push stopped: the window was closed during the push");
  return reply(200, toJson(*pushed));
}

Reply unlink(const Call& c) {
  if (auto r = c.app.Unlink(); !r) return refuse(r.error());
  return c.state();
}

Reply choices(const Call& c) {
  bool drawings = false, viewer = false, renders = false;
  std::string markup;
  auto b = c.body({});
  if (!b) return refuse(b.error());
  // The braced list reads all four members, in this order, before the loop tests the first result.
  // The first failure is the one reported, and nothing is set unless all four were read.
  for (auto r : {member(*b, "drawings", drawings), member(*b, "viewer", viewer), member(*b, "renders", renders),
                 member(*b, "markup", markup)}) {
    if (!r) return refuse(r.error());
  }
  if (auto r = c.app.SetMozaikChoices(drawings, viewer, renders, markup); !r) return refuse(r.error());
  return c.state();
}

Reply open(const Call& c) {
  constexpr std::string_view bad = "Nothing to open.";
  std::string text;
  auto b = c.body(bad);
  if (!b || !member(*b, "url", text)) return refuse(bad);

  std::string appBase = c.app.AppBase();
  auto base = parseUrl(appBase);
  auto url = parseUrl(text);
  // Both addresses must have parsed before their parts are compared. Scheme and host have to match
  // the account's own, the host without regard to case, while the path is free. A base without a
  // host is refused, since it would otherwise match any address that has none either.
  if (appBase.empty() || !base || !url || base->scheme != url->scheme || base->host.empty() ||
      !equalFold(base->host, url->host) || !readsAsParsed(text, *url)) {
    return refuse("That page is not part of the connected Kerfloom account, so it was not opened.");
  }
  // Opens the address rebuilt from the checked parts, not the text as it was received.
  if (auto opened = c.browser.open(url->toString()); !opened) {
    return refuse(Error("Windows could not open the browser. Open Kerfloom yourself and go to the job.",
                        std::move(opened.error())));
  }
  return reply(200, Json{{"ok", true}});
}

// The answer of a quick route when it needs no wait on the App's lock; nothing when
// it would.
std::optional<Reply> stateNow(App& app) {
  auto state = app.StateNow();
  if (!state) return std::nullopt;
  return replyText(200, stateText(*state));
}

// This one has an answer on every call; the optional is there to fit Route::now.
std::optional<Reply> progressNow(App& app) { return reply(200, toJson(app.PushProgressNow())); }

struct Route {
  std::string_view path;
  Lane lane;
  Reply (*handle)(const Call&);
  // For a quick route: its answer on the serving thread, when it can be given at once.
  std::optional<Reply> (*now)(App&) = nullptr;
};

// Every route of the page's API: the one place that says where a request runs and
// what answers it.
constexpr Route kRoutes[] = {
    {"/api/state", Lane::quick, state, stateNow},
    {"/api/progress", Lane::quick, progress, progressNow},
    {"/api/refresh", Lane::read, refresh},
    {"/api/connect", Lane::slow, connect},
    {"/api/disconnect", Lane::slow, disconnect},
    {"/api/suggest", Lane::slow, suggest},
    {"/api/search", Lane::slow, search},
    {"/api/create-job", Lane::slow, createJob},
    {"/api/push", Lane::push, push},
    {"/api/unlink", Lane::slow, unlink},
    {"/api/choices", Lane::slow, choices},
    {"/api/open", Lane::slow, open},
};

const Route* findRoute(std::string_view path) {
  // The whole path has to match, case included: "/api/state/" is no route and is looked up as a
  // page file. The pointer leads into the constant table, so it stays valid.
  auto found = std::ranges::find(kRoutes, path, &Route::path);
  return found == std::end(kRoutes) ? nullptr : &*found;
}

}  // namespace

bool acceptsGzip(std::string_view acceptEncoding) {
  // Holds the verdict on gzip by name, which outranks "*" wherever the two stand. "gzip;q=0, *"
  // sets named to false and any to true, and the answer is no; "*;q=0.5" leaves named empty, and
  // the answer is yes. An empty header gives no.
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
        // The weight is judged by its characters, not parsed as a number: "0.000" refuses, while
        // the 1 in "0.001" keeps the coding allowed.
        refused = !weight.empty() && std::ranges::all_of(weight, [](char c) { return c == '0' || c == '.'; });
      }
    }
    if (coding == "gzip" || coding == "x-gzip") named = !refused;
    if (coding == "*") any = !refused;
  }
  return named.value_or(any);
}

// The app and the browser are kept by reference and must outlive this object; the page tree, the
// token and the address are its own.
Routes::Routes(App& app, PageTree page, sys::Browser& browser, std::string token, std::string address)
    : app_(app), page_(std::move(page)), browser_(browser), token_(std::move(token)), address_(std::move(address)) {}

Reply Routes::handle(const Context& ctx, const Request& request) const {
  auto [path, query] = splitTarget(request.target);
  const Route* route = findRoute(path);
  if (route == nullptr) return pageFile(path, request.acceptEncoding);
  if (!admits(request)) return forbidden();
  // Runs the handler on the calling thread, whatever the route's lane; choosing the thread is left
  // to the caller.
  return route->handle(Call{ctx, request, query, app_, browser_});
}

bool Routes::readsBody(const Request& head) const {
  return findRoute(splitTarget(head.target).first) != nullptr && admits(head);
}

Lane Routes::lane(const Request& head) const {
  const Route* route = findRoute(splitTarget(head.target).first);
  // A request that fails the guard is quick even for a slow route, so its refusal takes no place
  // among the long-running work.
  return route != nullptr && admits(head) ? route->lane : Lane::quick;
}

std::optional<Reply> Routes::answerNow(const Request& request) const {
  auto path = splitTarget(request.target).first;
  const Route* route = findRoute(path);
  if (route == nullptr) return pageFile(path, request.acceptEncoding);
  if (!admits(request)) return forbidden();
  // Routes of other lanes go back to the caller here. A quick route may still give nothing on the
  // next line, when the state can't be had at once.
  if (route->lane != Lane::quick || route->now == nullptr) return std::nullopt;
  return route->now(app_);
}

bool Routes::admits(const Request& request) const {
  // Both checks always run, so the answer takes as long whichever fails.
  bool tokenOK = constantTimeEqual(request.token, token_);
  // The text must match exactly, port included: a "localhost" name is refused when the address is
  // written as 127.0.0.1. This also turns away a foreign site whose name was made to resolve to
  // this machine, since the browser sends that site's name as the host.
  bool hostOK = request.host == address_;
  // A missing header arrives as an empty token and would equal an empty token_, so an empty token_
  // admits nobody.
  return tokenOK && hostOK && !token_.empty();
}

Reply Routes::pageFile(std::string_view path, std::string_view acceptEncoding) const {
  auto notFound = [] {
    return Reply{404,
                 {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
                 "404 page not found\n"};
  };
  auto decoded = unescape(path, false);
  if (!decoded || !decoded->starts_with('/')) return notFound();
  // Names in the tree have no leading slash: "/" becomes "index.html" and "/help/" becomes
  // "help/index.html", while "/help" is looked up as "help".
  std::string name = decoded->substr(1);
  if (name.empty() || name.ends_with('/')) name += "index.html";
  const PageFile* file = page_.find(name);
  if (file == nullptr) return notFound();
  // The type is taken from the plain file before `file` may be switched to the packed copy below;
  // a ".gz" path would give the general type.
  Reply r{200,
          {{"Content-Type", std::string(contentType(file->path))},
           {"X-Content-Type-Options", "nosniff"},
           {"Referrer-Policy", "no-referrer"},
           {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'self'"}},
          {}};
  // The build keeps a gzip copy of each text file beside it.
  const PageFile* packed = page_.find(name + ".gz");
  if (packed != nullptr && packed->data.size() < file->data.size()) {
    // Set even when the plain bytes go out, because a cache must keep the two forms apart for
    // clients that differ in what they accept.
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
