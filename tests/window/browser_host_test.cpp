// The window host against Debian's Chromium on an X display of the test's own, on
// the real page from the native page server.
#include "window/browser_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/server.h"
#include "support/app/harness.h"
#include "support/result.h"
#include "support/sys/fake_browser.h"
#include "support/sys/fake_clock.h"
#include "support/temp_dir.h"
#include "support/window/xvfb.h"
#include "window/posix/launcher.h"
#include "window/profile.h"
#include "window/push_window.h"

namespace kl::window {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The real launcher, with what each start was given; a start with the pipe can be
// made to run a stand-in program instead of the browser.
class RecordingLauncher final : public BrowserLauncher {
 public:
  std::vector<std::vector<std::string>> starts;
  std::string pipedProgram;       // runs in place of the browser when the pipe is asked for
  bool spyOnPlainStarts = false;  // gives a start without the pipe one for the test's own use
  BrowserProcess* last = nullptr;

  Result<std::string> find() override { return real_.find(); }
  Result<std::unique_ptr<BrowserProcess>> start(const std::string& program,
                                                const std::vector<std::string>& switches) override {
    starts.push_back(switches);
    bool piped = std::find(switches.begin(), switches.end(), "--remote-debugging-pipe") != switches.end();
    std::vector<std::string> given = switches;
    if (!piped && spyOnPlainStarts) given.push_back("--remote-debugging-pipe");
    auto started =
        piped && !pipedProgram.empty() ? real_.start("/bin/sh", {"-c", pipedProgram}) : real_.start(program, given);
    if (started) last = started->get();
    return started;
  }
  bool profileHeld(const std::filesystem::path& folder) override { return real_.profileHeld(folder); }
  Placement centre(int w, int h) override { return real_.centre(w, h); }
  std::vector<std::string> platformSwitches() override { return real_.platformSwitches(); }

 private:
  PosixLauncher real_;
};

// A command's standard output.
std::string output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// Presses each key on the push window as the X server's own keyboard events, which
// reach the browser's shortcuts the way a user's keys do.
void pressOnTheWindow(const std::vector<std::string>& keys) {
  std::string id;
  for (auto until = std::chrono::steady_clock::now() + 20s; id.empty() && std::chrono::steady_clock::now() < until;) {
    std::string found = output("xdotool search --name '^Push to Kerfloom$' 2>/dev/null");
    id = found.substr(0, found.find('\n'));
    if (id.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(id.empty()) << "no X window titled Push to Kerfloom";
  for (const std::string& key : keys) {
    output("xdotool windowactivate --sync " + id + " 2>&1; xdotool key --window " + id + " " + key + " 2>&1");
  }
}

// The developer tools and page-source windows the browser opened, as its targets say;
// `events` holds what it announced meanwhile, so one opened and closed again counts.
std::vector<std::string> toolWindows(DevTools& devtools, const std::vector<Event>& events) {
  std::vector<std::string> found;
  auto look = [&](const json& info) {
    std::string url = text(info, "url");
    if (url.starts_with("devtools:") || url.starts_with("view-source:")) found.push_back(url);
  };
  for (const Event& e : events) {
    if (e.method == "Target.targetCreated") look(member(e.params, "targetInfo"));
  }
  auto targets = devtools.call(Context::background().withTimeout(5s), "Target.getTargets",
                               {{"filter", json::array({json::object()})}});
  if (targets) {
    for (const json& info : member(*targets, "targetInfos")) look(info);
  }
  return found;
}

class BrowserHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    auto page = app::embeddedPage();
    ASSERT_OK(page);
    auto served = app::Serve(*harness.app, std::move(*page), opened);
    ASSERT_OK(served);
    server = std::move(*served);
  }

  // Creates the window the way the window step does, on the served page.
  void open(BrowserHost& host) {
    ASSERT_TRUE(host.create(WindowSettings{std::string(kTitle), kWidth, kHeight, profiles.path() / "webview"}));
    host.setSize(kWidth, kHeight, SizeHint::minimum);
    host.bind("klClose", [&host] { host.terminate(); });
    auto shown = host.navigate(server->pageAddress());
    ASSERT_OK(shown);
  }

  // Evaluates `expression` in the page, retrying until it gives `want` or time is up.
  static json awaitInPage(BrowserHost& host, const std::string& expression, const json& want,
                          std::chrono::seconds most = 20s) {
    json got;
    for (auto until = std::chrono::steady_clock::now() + most; std::chrono::steady_clock::now() < until;) {
      auto r = host.protocol()->call(Context::background().withTimeout(5s), "Runtime.evaluate",
                                     {{"expression", expression}, {"returnByValue", true}}, host.pageSession());
      if (r) got = (*r)["result"].value("value", json());
      if (got == want) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }

  // Runs the host while a later start, a moment in, asks the program to close; how long
  // its browser then took to close.
  static std::chrono::steady_clock::duration closedByALaterStart(BrowserHost& host) {
    std::thread laterStart([&] {
      std::this_thread::sleep_for(300ms);
      host.terminate();
    });
    host.run();
    laterStart.join();
    auto started = std::chrono::steady_clock::now();
    host.destroy();
    return std::chrono::steady_clock::now() - started;
  }

  test::Xvfb display;
  test::AppHarness harness;
  test::FakeBrowser opened;
  std::unique_ptr<app::Server> server;
  test::TempDir profiles;
  RecordingLauncher launcher;
  sys::SystemClock clock;
};

TEST_F(BrowserHostTest, OpensThePageAtItsSizeWithoutTheTokenOnTheCommandLine) {
  BrowserHost host(launcher, clock);
  open(host);
  ASSERT_TRUE(host.controlled());
  EXPECT_EQ(awaitInPage(host, "document.title", "Push to Kerfloom"), "Push to Kerfloom");
  EXPECT_EQ(awaitInPage(host, "location.href", server->pageAddress()), server->pageAddress());
  EXPECT_EQ(awaitInPage(host, "typeof window.klClose", "function"), "function");

  auto bounds = host.bounds();
  ASSERT_OK(bounds);
  EXPECT_EQ(bounds->width, kWidth);
  EXPECT_EQ(bounds->height, kHeight);

  ASSERT_EQ(launcher.starts.size(), 1u);
  const auto& switches = launcher.starts[0];
  std::string token = server->pageAddress().substr(server->pageAddress().find("t=") + 2);
  for (const std::string& s : switches) EXPECT_EQ(s.find(token), std::string::npos) << s;
  EXPECT_EQ(switches[0], "--app=http://" + server->address() + "/");
  EXPECT_NE(std::find(switches.begin(), switches.end(), "--user-data-dir=" + (profiles.utf8() + "/webview")),
            switches.end());
  EXPECT_NE(std::find(switches.begin(), switches.end(), "--window-size=480,760"), switches.end());
  host.destroy();
}

TEST_F(BrowserHostTest, ThePagesCloseEndsTheRunAndTheBrowser) {
  BrowserHost host(launcher, clock);
  open(host);
  ASSERT_EQ(awaitInPage(host, "typeof window.klClose", "function"), "function");
  // What the page's close link does, a moment after the host starts its run.
  std::thread page([&] {
    std::this_thread::sleep_for(300ms);
    (void)host.protocol()->call(Context::background().withTimeout(5s), "Runtime.evaluate",
                                {{"expression", "setTimeout(() => window.klClose(), 0)"}}, host.pageSession());
  });
  host.run();
  page.join();
  auto started = std::chrono::steady_clock::now();
  host.destroy();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the browser did not close when asked";
}

// A later start asks the program to close while a push runs and the page would ask the
// user whether to leave: the program's close of its browser does not meet that question.
TEST_F(BrowserHostTest, AProgramsCloseEndsTheBrowserWhileThePageWouldAskToLeave) {
  BrowserHost host(launcher, clock);
  open(host);
  ASSERT_EQ(awaitInPage(host, "document.readyState", "complete"), "complete");
  auto call = [&](const std::string& method, const json& params) {
    return host.protocol()->call(Context::background().withTimeout(5s), method, params, host.pageSession());
  };
  // The question is only asked of a page the user has used. A click that comes before
  // the page takes input (on a busy PC) does not count as use, so it is sent again.
  bool used = false;
  for (int tries = 0; tries < 10 && !used; ++tries) {
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      ASSERT_TRUE(call("Input.dispatchMouseEvent",
                       {{"type", type}, {"x", 5}, {"y", 5}, {"button", "left"}, {"clickCount", 1}}));
    }
    used = awaitInPage(host, "navigator.userActivation.hasBeenActive", true, 2s) == true;
  }
  ASSERT_TRUE(used);
  ASSERT_TRUE(
      call("Runtime.evaluate", {{"expression", "addEventListener('beforeunload', (e) => e.preventDefault())"}}));

  EXPECT_LT(closedByALaterStart(host), 5s) << "the browser did not close when asked";
}

TEST_F(BrowserHostTest, ClosingTheWindowFromOutsideEndsTheRun) {
  BrowserHost host(launcher, clock);
  open(host);
  ASSERT_EQ(awaitInPage(host, "document.readyState", "complete"), "complete");
  auto targets = host.protocol()->call(Context::background().withTimeout(5s), "Target.getTargets");
  ASSERT_TRUE(targets);
  std::thread closer([&] {
    std::this_thread::sleep_for(300ms);
    for (const json& t : (*targets)["targetInfos"]) {
      if (t["type"] == "page") {
        (void)host.protocol()->call(Context::background().withTimeout(5s), "Target.closeTarget",
                                    {{"targetId", t["targetId"]}});
      }
    }
  });
  host.run();
  closer.join();
}

TEST_F(BrowserHostTest, ASilentPipeFallsBackToAPlainWindowInAFreshFolderWithoutTheToken) {
  BrowserHost host(launcher, clock, BrowserHost::Timing{1s, 5s});
  launcher.pipedProgram = "exec sleep 60";
  launcher.spyOnPlainStarts = true;
  open(host);
  EXPECT_FALSE(host.controlled());
  ASSERT_EQ(launcher.starts.size(), 2u);
  const auto& plain = launcher.starts[1];
  std::string token = server->pageAddress().substr(server->pageAddress().find("t=") + 2);
  for (const std::string& s : plain) EXPECT_EQ(s.find(token), std::string::npos) << s;
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "--remote-debugging-pipe"), plain.end());
  // Not the folder of the browser that was ended for its silence.
  EXPECT_NE(host.profile(), profiles.path() / "webview");
  EXPECT_EQ(plain[0], "--app=" + fileAddress(host.profile() / "open.html"));

  // The window reaches the whole address, and without any script of the host the
  // profile keeps developer tools shut.
  DevTools spy(launcher.last->pipe(), nullptr);
  Context ctx = Context::background().withTimeout(20s);
  ASSERT_TRUE(spy.call(ctx, "Target.setDiscoverTargets", {{"discover", true}}));
  std::string url;
  while (url != server->pageAddress() && !ctx.done()) {
    auto targets = spy.call(ctx, "Target.getTargets");
    for (const json& info : targets ? member(*targets, "targetInfos") : json::array()) {
      if (text(info, "type") == "page") url = text(info, "url");
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(url, server->pageAddress());
  pressOnTheWindow({"F12", "ctrl+u"});
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(toolWindows(spy, spy.takeEvents()), std::vector<std::string>{});

  // The plain window lives as long as its browser; its folder goes with it.
  BrowserProcess* browser = launcher.last;
  std::thread closer([&] {
    std::this_thread::sleep_for(500ms);
    browser->kill();
  });
  host.run();
  closer.join();
  std::filesystem::path own = host.profile();
  host.destroy();
  EXPECT_FALSE(std::filesystem::exists(own));
}

// A later start's close request reaches a plain window too: its browser is asked to
// close as its user would close it, not left until the time for closing has passed.
TEST_F(BrowserHostTest, APlainWindowClosesWhenTheProgramIsAskedTo) {
  BrowserHost host(launcher, clock, BrowserHost::Timing{1s, 8s});
  launcher.pipedProgram = "exec sleep 60";
  open(host);
  ASSERT_FALSE(host.controlled());
  std::this_thread::sleep_for(1500ms);  // the plain window's browser is up
  EXPECT_LT(closedByALaterStart(host), 4s) << "the plain window's browser was not asked to close";
}

TEST_F(BrowserHostTest, DeveloperToolsAndThePageSourceStayShut) {
  BrowserHost host(launcher, clock);
  open(host);
  ASSERT_EQ(awaitInPage(host, "location.href", server->pageAddress()), server->pageAddress());
  ASSERT_EQ(awaitInPage(host, "document.readyState", "complete"), "complete");

  // With the window running, as the user has it: the page's script cancels the keys,
  // and a tools window that opens all the same (a key that reached the browser before
  // the page, or a text field's menu) is closed by the host.
  std::thread running([&] { host.run(); });
  pressOnTheWindow({"F12", "ctrl+shift+i", "ctrl+shift+j", "ctrl+shift+c", "ctrl+u"});
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(toolWindows(*host.protocol(), {}), std::vector<std::string>{});
  Context ctx = Context::background().withTimeout(10s);
  auto opened =
      host.protocol()->call(ctx, "Target.createTarget", {{"url", "devtools://devtools/bundled/devtools_app.html"}});
  EXPECT_OK(opened);
  bool open = opened.has_value();
  while (open && !ctx.done()) {
    std::this_thread::sleep_for(100ms);
    auto targets = host.protocol()->call(ctx, "Target.getTargets", {{"filter", json::array({json::object()})}});
    open = false;
    for (const json& info : targets ? member(*targets, "targetInfos") : json::array()) {
      open = open || text(info, "targetId") == text(*opened, "targetId");
    }
  }
  EXPECT_FALSE(open) << "the tools window stayed open";
  host.terminate();
  running.join();

  // What the window's own script cancels, on a document that has no rules of its own.
  auto navigated = host.protocol()->call(Context::background().withTimeout(5s), "Page.navigate",
                                         {{"url", "data:text/html,<title>Push to Kerfloom</title><p>text</p><input>"}},
                                         host.pageSession());
  ASSERT_OK(navigated);
  ASSERT_EQ(awaitInPage(host, "document.readyState", "complete"), "complete");
  struct Case {
    const char* type;
    const char* init;
    const char* on;
    bool cancelled;
  };
  const Case cases[] = {
      {"keydown", "{key: 'F12'}", "p", true},
      {"keydown", "{key: 'I', ctrlKey: true, shiftKey: true}", "p", true},
      {"keydown", "{key: 'J', ctrlKey: true, shiftKey: true}", "p", true},
      {"keydown", "{key: 'C', ctrlKey: true, shiftKey: true}", "input", true},
      {"keydown", "{key: 'u', ctrlKey: true}", "p", true},
      {"keydown", "{key: 'c', ctrlKey: true}", "input", false},  // copy
      {"keydown", "{key: 'v', ctrlKey: true}", "input", false},  // paste
      {"keydown", "{key: 'I', shiftKey: true}", "input", false},
      {"contextmenu", "{}", "p", true},
      {"contextmenu", "{}", "input", false},  // the text field keeps its menu
  };
  for (const Case& c : cases) {
    std::string script = fmt::format(
        "(() => {{ const init = Object.assign({{bubbles: true, cancelable: true}}, {1}); "
        "const e = '{0}' === 'contextmenu' ? new MouseEvent('{0}', init) : new KeyboardEvent('{0}', init); "
        "return !document.querySelector('{2}').dispatchEvent(e); }})()",
        c.type, c.init, c.on);
    EXPECT_EQ(awaitInPage(host, script, c.cancelled), c.cancelled) << c.type << " " << c.init << " on " << c.on;
  }

  host.destroy();
}

TEST_F(BrowserHostTest, StaleFoldersOfEarlierStartsAreRemoved) {
  std::filesystem::path parent = profiles.path();
  auto make = [&](const char* name, bool old) {
    std::filesystem::create_directories(parent / name / "Default");
    if (old) std::filesystem::last_write_time(parent / name, std::filesystem::file_time_type::clock::now() - 1h);
    return parent / name;
  };
  auto stale = make("webview-00aa", true);
  auto young = make("webview-11bb", false);  // another start may have just made it
  auto held = make("webview-22cc", true);
  auto other = make("webviewer", true);
  ASSERT_EQ(::symlink(("host-" + std::to_string(::getpid())).c_str(), (held / "SingletonLock").c_str()), 0);
  std::filesystem::last_write_time(held, std::filesystem::file_time_type::clock::now() - 1h);

  BrowserHost host(launcher, clock);
  open(host);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_TRUE(std::filesystem::exists(held));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(host.profile(), parent / "webview");
  host.destroy();
}

TEST_F(BrowserHostTest, ABrowserThatEndsAtOnceIsReported) {
  BrowserHost host(launcher, clock);
  launcher.pipedProgram = "exit 3";
  ASSERT_TRUE(host.create(WindowSettings{std::string(kTitle), kWidth, kHeight, profiles.path() / "webview"}));
  auto shown = host.navigate(server->pageAddress());
  ASSERT_ERROR(shown, test::contains("ended as soon as it started"));
  EXPECT_EQ(launcher.starts.size(), 1u);
}

TEST_F(BrowserHostTest, AProfileHeldByAnotherBrowserGivesThisStartAFolderOfItsOwn) {
  std::filesystem::path shared = profiles.path() / "webview";
  std::filesystem::create_directories(shared);
  // Held by a process that still runs: this test.
  ASSERT_EQ(::symlink(("host-" + std::to_string(::getpid())).c_str(), (shared / "SingletonLock").c_str()), 0);
  test::FakeClock release;
  BrowserHost host(launcher, release);
  open(host);
  // The earlier browser was given its two seconds, looked at every tenth of one.
  EXPECT_EQ(release.sleeps, std::vector<std::chrono::milliseconds>(20, 100ms));
  std::filesystem::path own = host.profile();
  EXPECT_NE(own, shared);
  EXPECT_EQ(own.parent_path(), shared.parent_path());
  EXPECT_TRUE(std::filesystem::exists(own));
  host.destroy();
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_TRUE(std::filesystem::exists(shared));
}

}  // namespace
}  // namespace kl::window
