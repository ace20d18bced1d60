#include "window/browser_host.h"

#include <system_error>

#include "base/secure.h"
#include "base/text.h"

namespace kl::window {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The page's own function calls the protocol's binding, which takes exactly one text.
std::string bindingName(const std::string& name) { return "__kl_" + name; }

std::string bindingScript(const std::string& name) {
  return fmt::format("window.{0} = function () {{ window.{1}(''); }};", name, bindingName(name));
}

// The address without its query: what the browser's command line may carry.
std::string withoutQuery(const std::string& address) { return address.substr(0, address.find_first_of("?#")); }

}  // namespace

Result<> BrowserHost::create(const WindowSettings& settings) {
  settings_ = settings;
  auto program = launcher_.find();
  if (!program) return fail(std::move(program.error()));
  program_ = std::move(*program);
  return {};
}

void BrowserHost::setSize(int width, int height, SizeHint hint) {
  settings_.width = width;
  settings_.height = height;
  if (hint == SizeHint::minimum) {
    minWidth_ = width;
    minHeight_ = height;
  }
}

void BrowserHost::bind(const std::string& name, std::function<void()> fn) { bindings_[name] = std::move(fn); }

Result<> BrowserHost::start(const std::string& appAddress, bool withPipe) {
  Placement at = launcher_.centre(settings_.width, settings_.height);
  std::vector<std::string> switches = {
      "--app=" + appAddress,
      "--user-data-dir=" + pathToUtf8(profile_),
      fmt::format("--window-size={},{}", settings_.width, settings_.height),
      fmt::format("--window-position={},{}", at.x, at.y),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-sync",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-features=Translate",
  };
  if (withPipe) switches.push_back("--remote-debugging-pipe");
  for (std::string& s : launcher_.platformSwitches()) switches.push_back(std::move(s));

  auto process = launcher_.start(program_, switches);
  if (!process) return fail(wrap(process.error(), "could not start {}", program_));
  process_ = std::move(*process);
  return {};
}

Result<> BrowserHost::navigate(const std::string& address) {
  if (program_.empty()) return fail("the window was not created");
  profile_ = settings_.dataFolder;
  if (launcher_.profileHeld(profile_)) {
    // An earlier window's browser that did not close still holds our profile; a new
    // browser on it would hand the page to that one and end at once.
    auto suffix = randomHex(4);
    if (!suffix) return fail(std::move(suffix.error()));
    profile_ =
        settings_.dataFolder.parent_path() / pathFromUtf8(pathToUtf8(settings_.dataFolder.filename()) + "-" + *suffix);
    ownProfile_ = true;
  }

  if (auto started = start(withoutQuery(address), true); !started) return started;
  devtools_ = std::make_unique<DevTools>(process_->pipe(), [p = process_.get()] { p->wake(); });
  auto controlled = takeControl(address);
  if (controlled) {
    process_->decorate(settings_.title, minWidth_, minHeight_);
    return {};
  }
  // A browser that ends closes the pipe a moment before its end can be seen.
  bool ended = waitForEnd(devtools_->closed() ? 1000ms : 0ms);
  process_->kill();  // a pipe that does not answer cannot ask it to close
  endBrowser();
  if (ended) return fail(wrap(controlled.error(), "{} ended as soon as it started", program_));

  // The pipe stayed silent: a plain app window, which knows the whole address.
  if (auto started = start(address, false); !started) return started;
  process_->decorate(settings_.title, minWidth_, minHeight_);
  return {};
}

Result<> BrowserHost::takeControl(const std::string& address) {
  Context ctx = Context::background().withTimeout(timing_.answer);
  if (auto version = devtools_->call(ctx, "Browser.getVersion"); !version) return fail(std::move(version.error()));
  if (auto r = devtools_->call(ctx, "Target.setDiscoverTargets", {{"discover", true}}); !r)
    return fail(std::move(r.error()));
  auto target = pageTarget();
  if (!target) return fail(std::move(target.error()));
  targetId_ = *target;
  auto attached = devtools_->call(ctx, "Target.attachToTarget", {{"targetId", targetId_}, {"flatten", true}});
  if (!attached) return fail(std::move(attached.error()));
  sessionId_ = attached->value("sessionId", "");

  for (const char* domain : {"Page.enable", "Runtime.enable"}) {
    if (auto r = devtools_->call(ctx, domain, json::object(), sessionId_); !r) return fail(std::move(r.error()));
  }
  for (const auto& [name, fn] : bindings_) {
    if (auto r = devtools_->call(ctx, "Runtime.addBinding", {{"name", bindingName(name)}}, sessionId_); !r) {
      return fail(std::move(r.error()));
    }
    if (auto r = devtools_->call(ctx, "Page.addScriptToEvaluateOnNewDocument", {{"source", bindingScript(name)}},
                                 sessionId_);
        !r) {
      return fail(std::move(r.error()));
    }
  }
  if (auto r = devtools_->call(ctx, "Page.navigate", {{"url", address}}, sessionId_); !r)
    return fail(std::move(r.error()));

  if (minWidth_ > 0 || minHeight_ > 0) {
    auto now = bounds();
    if (now && (now->width < minWidth_ || now->height < minHeight_)) {
      auto window = devtools_->call(ctx, "Browser.getWindowForTarget", {{"targetId", targetId_}});
      if (window) {
        json size = {{"width", std::max(now->width, minWidth_)}, {"height", std::max(now->height, minHeight_)}};
        (void)devtools_->call(ctx, "Browser.setWindowBounds", {{"windowId", (*window)["windowId"]}, {"bounds", size}});
      }
    }
  }
  return {};
}

Result<std::string> BrowserHost::pageTarget() {
  Context ctx = Context::background().withTimeout(timing_.answer);
  auto targets = devtools_->call(ctx, "Target.getTargets");
  if (!targets) return fail(std::move(targets.error()));
  for (const json& info : targets->value("targetInfos", json::array())) {
    if (info.value("type", "") == "page") return info.value("targetId", "");
  }
  // The app window's page may come a moment after the browser answers.
  while (!ctx.done() && !devtools_->closed()) {
    for (const Event& e : devtools_->takeEvents()) {
      if (e.method == "Target.targetCreated" && e.params["targetInfo"].value("type", "") == "page") {
        return e.params["targetInfo"].value("targetId", "");
      }
    }
    process_->wait(50ms);
  }
  return fail("the browser opened no page");
}

Result<Bounds> BrowserHost::bounds() {
  if (!devtools_) return fail("the window's browser is not driven over its pipe");
  Context ctx = Context::background().withTimeout(timing_.answer);
  auto window = devtools_->call(ctx, "Browser.getWindowForTarget", {{"targetId", targetId_}});
  if (!window) return fail(std::move(window.error()));
  const json& b = (*window)["bounds"];
  return Bounds{b.value("left", 0), b.value("top", 0), b.value("width", 0), b.value("height", 0)};
}

void BrowserHost::handle(const Event& event) {
  if (event.method == "Runtime.bindingCalled") {
    std::string called = event.params.value("name", "");
    for (const auto& [name, fn] : bindings_) {
      if (called == bindingName(name) && fn) fn();
    }
  } else if (event.method == "Target.targetDestroyed") {
    if (event.params.value("targetId", "") == targetId_) windowGone_ = true;
  } else if (event.method == "Target.detachedFromTarget") {
    if (event.params.value("sessionId", "") == sessionId_) windowGone_ = true;
  }
}

void BrowserHost::run() {
  if (!process_) return;
  while (!terminated_ && !windowGone_) {
    if (devtools_) {
      for (const Event& e : devtools_->takeEvents()) handle(e);
      if (terminated_ || windowGone_ || devtools_->closed()) break;
    }
    if (process_->wait(24h)) break;
  }
}

void BrowserHost::terminate() {
  terminated_ = true;
  if (process_) process_->wake();
}

bool BrowserHost::waitForEnd(std::chrono::milliseconds timeout) {
  // A wait also ends early when the pipe brings something.
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (process_->wait(std::max(left, 0ms))) return true;
    if (left <= 0ms) return false;
  }
}

void BrowserHost::endBrowser() {
  if (!process_) return;
  if (devtools_ && !devtools_->closed() && !process_->wait(0ms)) {
    (void)devtools_->call(Context::background().withTimeout(timing_.answer), "Browser.close");
  }
  if (!waitForEnd(timing_.closing)) process_->kill();
  devtools_.reset();
  process_.reset();
  targetId_.clear();
  sessionId_.clear();
}

void BrowserHost::destroy() {
  endBrowser();
  if (ownProfile_) {
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
    ownProfile_ = false;
  }
}

}  // namespace kl::window
