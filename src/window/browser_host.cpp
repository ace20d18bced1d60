#include "window/browser_host.h"

#include <system_error>

#include "base/secure.h"
#include "base/text.h"
#include "config/log.h"
#include "window/profile.h"

namespace kl::window {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The page's own function calls the protocol's binding, which takes exactly one text.
std::string bindingName(const std::string& name) { return "__kl_" + name; }

// For "close" this gives window.close = function () { window.__kl_close(''); }; so whatever the
// page passes is dropped.
std::string bindingScript(const std::string& name) {
  return fmt::format("window.{0} = function () {{ window.{1}(''); }};", name, bindingName(name));
}

// The address without its query: what the browser's command line may carry.
std::string withoutQuery(const std::string& address) { return address.substr(0, address.find_first_of("?#")); }

// The shortcuts to developer tools and the page's source do nothing in the window,
// and there is no page menu outside text fields, whose menus stay for pasting a code.
// What opens such a window anyway (a text field's menu) meets the host, which closes it.
constexpr const char* kDeveloperModeOff = R"js((() => {
  const tools = (e) => {
    const k = (e.key || "").toUpperCase();
    if (k === "F12") return true;
    if (!e.ctrlKey && !e.metaKey) return false;
    return e.shiftKey ? ["I", "J", "C"].includes(k) : k === "U";
  };
  addEventListener("keydown", (e) => {
    if (tools(e)) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }, true);
  addEventListener("contextmenu", (e) => {
    if (!(e.target instanceof Element && e.target.closest("input, textarea, [contenteditable]"))) e.preventDefault();
  }, true);
})();)js";

}  // namespace

// Starts no process. The path found here is also what navigate takes as the sign that the window
// was created.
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
  // Either hint sets the opening size; this one also makes it the lower bound that takeControl and
  // decorate are given.
  if (hint == SizeHint::minimum) {
    minWidth_ = width;
    minHeight_ = height;
  }
}

// Binding a name again replaces its function.
void BrowserHost::bind(const std::string& name, std::function<void()> fn) { bindings_[name] = std::move(fn); }

// Works on profile_, which has to be chosen beforehand, and serves both the attempt with the pipe
// and the one without.
Result<> BrowserHost::start(const std::string& appAddress, bool withPipe) {
  if (auto prepared = prepareProfile(profile_, withPipe); !prepared) return prepared;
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
  // Without this switch the browser does not listen on the pipe, and takeControl would get no
  // answers.
  if (withPipe) switches.push_back("--remote-debugging-pipe");
  for (std::string& s : launcher_.platformSwitches()) switches.push_back(std::move(s));

  auto process = launcher_.start(program_, switches);
  if (!process) return fail(wrap(process.error(), "could not start {}", program_));
  process_ = std::move(*process);
  return {};
}

Result<> BrowserHost::navigate(const std::string& address) {
  if (program_.empty()) return fail("the window was not created");
  removeStaleProfiles(settings_.dataFolder,
                      [this](const std::filesystem::path& f) { return launcher_.profileHeld(f); });
  if (auto chosen = chooseProfile(); !chosen) return chosen;

  // For "page?x=1" the command line carries only "page"; takeControl sends the whole address over
  // the pipe.
  if (auto started = start(withoutQuery(address), true); !started) return started;
  // The callback cuts short a wait on the process, so the loops in run and pageTarget see new
  // events at once.
  devtools_ = std::make_unique<DevTools>(process_->pipe(), [p = process_.get()] { p->wake(); });
  auto controlled = takeControl(address);
  if (controlled) {
    process_->decorate(settings_.title, minWidth_, minHeight_);
    return {};
  }
  // A browser that ends closes the pipe a moment before its end can be seen.
  bool ended = waitForEnd(devtools_->closed() ? 1000ms : 0ms);
  process_->kill();  // a pipe that does not answer cannot ask it to close
  (void)waitForEnd(timing_.closing);
  // Also clears devtools_ and the ids of the first browser; run and bounds take a null devtools_
  // to mean that there is no pipe.
  endBrowser();
  // The second attempt is made only when the browser was still running; one that ended by itself
  // is an error right away.
  if (ended) return fail(wrap(controlled.error(), "{} ended as soon as it started", program_));
  config::Log("the push window opens without its browser's pipe: {}", controlled.error());

  // The pipe stayed silent: a plain app window, in a folder the ended browser never
  // used, whose first page passes the whole address on without putting it on the
  // command line.
  leaveOwnProfile();
  // This overwrites profile_, so a folder from the first attempt has to be removed before it,
  // while its name is still known.
  if (auto own = takeOwnProfile(); !own) return own;
  auto handoff = writeHandoff(profile_, address, settings_.title);
  if (!handoff) return fail(std::move(handoff.error()));
  // Without devtools_ no events arrive: bound functions are not called, and run waits only for the
  // process to end or for terminate.
  if (auto started = start(*handoff, false); !started) return started;
  process_->decorate(settings_.title, minWidth_, minHeight_);
  return {};
}

Result<> BrowserHost::chooseProfile() {
  profile_ = settings_.dataFolder;
  // An earlier window's browser lets go of the profile a moment after its window has
  // closed. One that keeps it would take the page over and end the new browser at once.
  for (auto until = clock_.now() + timing_.release; launcher_.profileHeld(profile_);) {
    if (clock_.now() >= until) return takeOwnProfile();
    clock_.sleep(100ms);
  }
  return {};
}

// Only chooses a name beside the data folder: "data" with the suffix "ab12" becomes "data-ab12".
// ownProfile_ marks it for removal later.
Result<> BrowserHost::takeOwnProfile() {
  auto suffix = randomHex(4);
  if (!suffix) return fail(std::move(suffix.error()));
  profile_ =
      settings_.dataFolder.parent_path() / pathFromUtf8(pathToUtf8(settings_.dataFolder.filename()) + "-" + *suffix);
  ownProfile_ = true;
  return {};
}

// Deletes only a folder named by takeOwnProfile, never the data folder itself. A removal that
// fails is passed over in silence.
void BrowserHost::leaveOwnProfile() {
  if (!ownProfile_) return;
  std::error_code ec;
  std::filesystem::remove_all(profile_, ec);
  ownProfile_ = false;
}

// The order matters. Discovery has to be on before pageTarget, which waits for its events;
// attaching yields the session that the Page and Runtime calls need; and scripts and bindings go
// in before Page.navigate, so the page finds them from its start.
Result<> BrowserHost::takeControl(const std::string& address) {
  Context ctx = Context::background().withTimeout(timing_.answer);
  // Only a test that the pipe answers; the version is not used.
  if (auto version = devtools_->call(ctx, "Browser.getVersion"); !version) return fail(std::move(version.error()));
  if (auto r = devtools_->call(ctx, "Target.setDiscoverTargets", {{"discover", true}}); !r)
    return fail(std::move(r.error()));
  auto target = pageTarget();
  if (!target) return fail(std::move(target.error()));
  targetId_ = *target;
  // With flatten, the session's messages use the same pipe and are told apart by sessionId.
  auto attached = devtools_->call(ctx, "Target.attachToTarget", {{"targetId", targetId_}, {"flatten", true}});
  if (!attached) return fail(std::move(attached.error()));
  sessionId_ = text(*attached, "sessionId");
  if (sessionId_.empty()) return fail("the browser gave no session for the window's page");

  for (const char* domain : {"Page.enable", "Runtime.enable"}) {
    if (auto r = devtools_->call(ctx, domain, json::object(), sessionId_); !r) return fail(std::move(r.error()));
  }
  // Such a script runs only in documents created after this call, so the page opened from the
  // command line does not get it.
  if (auto r =
          devtools_->call(ctx, "Page.addScriptToEvaluateOnNewDocument", {{"source", kDeveloperModeOff}}, sessionId_);
      !r) {
    return fail(std::move(r.error()));
  }
  for (const auto& [name, fn] : bindings_) {
    // Each name takes two steps: the protocol's raw function here, then the script that wraps it
    // under the name the page uses.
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

  // A window that cannot be measured or resized is not an error. Each side is raised on its own:
  // 500 by 700 with a minimum of 600 by 400 becomes 600 by 700.
  if (minWidth_ > 0 || minHeight_ > 0) {
    auto now = bounds();
    if (now && (now->width < minWidth_ || now->height < minHeight_)) {
      auto window = devtools_->call(ctx, "Browser.getWindowForTarget", {{"targetId", targetId_}});
      if (window) {
        json size = {{"width", std::max(now->width, minWidth_)}, {"height", std::max(now->height, minHeight_)}};
        (void)devtools_->call(ctx, "Browser.setWindowBounds",
                              {{"windowId", member(*window, "windowId")}, {"bounds", size}});
      }
    }
  }
  return {};
}

// Looks through the targets that exist, then waits for new ones. A page that opens between the two
// is still found, because discovery is already on. Events taken here do not reach handle.
Result<std::string> BrowserHost::pageTarget() {
  Context ctx = Context::background().withTimeout(timing_.answer);
  auto targets = devtools_->call(ctx, "Target.getTargets");
  if (!targets) return fail(std::move(targets.error()));
  const json& infos = member(*targets, "targetInfos");
  for (const json& info : infos.is_array() ? infos : json::array()) {
    if (text(info, "type") == "page" && !text(info, "targetId").empty()) return text(info, "targetId");
  }
  // The app window's page may come a moment after the browser answers.
  while (!ctx.done() && !devtools_->closed()) {
    for (const Event& e : devtools_->takeEvents()) {
      const json& info = member(e.params, "targetInfo");
      if (e.method == "Target.targetCreated" && text(info, "type") == "page" && !text(info, "targetId").empty()) {
        return text(info, "targetId");
      }
    }
    // The short limit brings the loop back to check the deadline and the pipe even when nothing
    // arrives.
    process_->wait(50ms);
  }
  return fail("the browser opened no page");
}

Result<Bounds> BrowserHost::bounds() {
  if (!devtools_) return fail("the window's browser is not driven over its pipe");
  Context ctx = Context::background().withTimeout(timing_.answer);
  auto window = devtools_->call(ctx, "Browser.getWindowForTarget", {{"targetId", targetId_}});
  if (!window) return fail(std::move(window.error()));
  const json& b = member(*window, "bounds");
  return Bounds{integer(b, "left"), integer(b, "top"), integer(b, "width"), integer(b, "height")};
}

void BrowserHost::handle(const Event& event) {
  if (event.method == "Target.targetCreated") {
    const json& info = member(event.params, "targetInfo");
    std::string url = text(info, "url");
    if (url.starts_with("devtools:") || url.starts_with("view-source:")) {
      (void)devtools_->call(Context::background().withTimeout(timing_.answer), "Target.closeTarget",
                            {{"targetId", text(info, "targetId")}});
    }
  } else if (event.method == "Runtime.bindingCalled") {
    std::string called = text(event.params, "name");
    // The page reports the protocol's name, so "__kl_close" is matched to the function bound as
    // "close". An unknown name is ignored.
    for (const auto& [name, fn] : bindings_) {
      if (called == bindingName(name) && fn) fn();
    }
  } else if (event.method == "Target.targetDestroyed") {
    // Other targets are reported too, so only the id of the window's own page ends run. Losing its
    // session, below, counts the same.
    if (text(event.params, "targetId") == targetId_) windowGone_ = true;
  } else if (event.method == "Target.detachedFromTarget") {
    if (text(event.params, "sessionId") == sessionId_) windowGone_ = true;
  }
}

void BrowserHost::run() {
  if (!process_) return;
  while (!terminated_ && !windowGone_) {
    if (devtools_) {
      // Taken before the wait, so events that came in during navigate are handled without delay.
      for (const Event& e : devtools_->takeEvents()) handle(e);
      // Checked again because an event just handled may have set either flag, and waiting then
      // could last until the next wake.
      if (terminated_ || windowGone_ || devtools_->closed()) break;
    }
    // True means that the process has ended. A wake or the 24 hours running out only starts
    // another round.
    if (process_->wait(24h)) break;
  }
}

void BrowserHost::terminate() {
  // Set before the wake: the other way round, run could look at the flag too early and go back to
  // waiting.
  terminated_ = true;
  if (process_) process_->wake();
}

bool BrowserHost::waitForEnd(std::chrono::milliseconds timeout) {
  // A wait also ends early when the pipe brings something.
  auto until = clock_.now() + timeout;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock_.now());
    if (process_->wait(std::max(left, 0ms))) return true;
    if (left <= 0ms) return false;
  }
}

void BrowserHost::endBrowser() {
  if (!process_) return;
  if (devtools_ && !devtools_->closed() && !process_->wait(0ms)) {
    (void)devtools_->call(Context::background().withTimeout(timing_.answer), "Browser.close");
  } else if (!devtools_) {
    process_->askToClose();
  }
  if (!waitForEnd(timing_.closing)) process_->kill();
  devtools_.reset();
  process_.reset();
  targetId_.clear();
  sessionId_.clear();
}

// The browser has to end first, as it keeps files in the folder open. A second call finds nothing
// left to do.
void BrowserHost::destroy() {
  endBrowser();
  leaveOwnProfile();
}

}  // namespace kl::window
