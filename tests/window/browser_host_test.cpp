// The window host against Debian's Chromium on an X display of the test's own, on
// the real page from the native page server.
#include "window/browser_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "app/server.h"
#include "support/app/harness.h"
#include "support/sys/fake_browser.h"
#include "support/temp_dir.h"
#include "support/window/xvfb.h"
#include "window/posix/launcher.h"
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
  std::string pipedProgram;  // runs in place of the browser when the pipe is asked for
  BrowserProcess* last = nullptr;

  Result<std::string> find() override { return real_.find(); }
  Result<std::unique_ptr<BrowserProcess>> start(const std::string& program,
                                                const std::vector<std::string>& switches) override {
    starts.push_back(switches);
    bool piped = std::find(switches.begin(), switches.end(), "--remote-debugging-pipe") != switches.end();
    auto started =
        piped && !pipedProgram.empty() ? real_.start("/bin/sh", {"-c", pipedProgram}) : real_.start(program, switches);
    if (started) last = started->get();
    return started;
  }
  bool profileHeld(const std::filesystem::path& folder) override { return real_.profileHeld(folder); }
  Placement centre(int w, int h) override { return real_.centre(w, h); }
  std::vector<std::string> platformSwitches() override { return real_.platformSwitches(); }

 private:
  PosixLauncher real_;
};

class BrowserHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    auto page = app::embeddedPage();
    ASSERT_TRUE(page) << page.error().message();
    auto served = app::Serve(*harness.app, std::move(*page), opened);
    ASSERT_TRUE(served) << served.error().message();
    server = std::move(*served);
  }

  // Creates the window the way the window step does, on the served page.
  void open(BrowserHost& host) {
    ASSERT_TRUE(host.create(WindowSettings{std::string(kTitle), kWidth, kHeight, profiles.path() / "webview"}));
    host.setSize(kWidth, kHeight, SizeHint::minimum);
    host.bind("klClose", [&host] { host.terminate(); });
    auto shown = host.navigate(server->pageAddress());
    ASSERT_TRUE(shown) << shown.error().message();
  }

  // Evaluates `expression` in the page, retrying until it gives `want` or time is up.
  static json awaitInPage(BrowserHost& host, const std::string& expression, const json& want) {
    json got;
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      auto r = host.protocol()->call(Context::background().withTimeout(5s), "Runtime.evaluate",
                                     {{"expression", expression}, {"returnByValue", true}}, host.pageSession());
      if (r) got = (*r)["result"].value("value", json());
      if (got == want) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }

  test::Xvfb display;
  test::AppHarness harness;
  test::FakeBrowser opened;
  std::unique_ptr<app::Server> server;
  test::TempDir profiles;
  RecordingLauncher launcher;
};

TEST_F(BrowserHostTest, OpensThePageAtItsSizeWithoutTheTokenOnTheCommandLine) {
  BrowserHost host(launcher);
  open(host);
  ASSERT_TRUE(host.controlled());
  EXPECT_EQ(awaitInPage(host, "document.title", "Push to Kerfloom"), "Push to Kerfloom");
  EXPECT_EQ(awaitInPage(host, "location.href", server->pageAddress()), server->pageAddress());
  EXPECT_EQ(awaitInPage(host, "typeof window.klClose", "function"), "function");

  auto bounds = host.bounds();
  ASSERT_TRUE(bounds) << bounds.error().message();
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
  BrowserHost host(launcher);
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

TEST_F(BrowserHostTest, ClosingTheWindowFromOutsideEndsTheRun) {
  BrowserHost host(launcher);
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

TEST_F(BrowserHostTest, ASilentPipeFallsBackToAPlainWindowOnTheWholeAddress) {
  BrowserHost host(launcher, BrowserHost::Timing{1s, 5s});
  launcher.pipedProgram = "exec sleep 60";
  open(host);
  EXPECT_FALSE(host.controlled());
  ASSERT_EQ(launcher.starts.size(), 2u);
  const auto& plain = launcher.starts[1];
  EXPECT_EQ(plain[0], "--app=" + server->pageAddress());
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "--remote-debugging-pipe"), plain.end());
  // The plain window lives as long as its browser.
  BrowserProcess* browser = launcher.last;
  std::thread closer([&] {
    std::this_thread::sleep_for(500ms);
    browser->kill();
  });
  host.run();
  closer.join();
}

TEST_F(BrowserHostTest, ABrowserThatEndsAtOnceIsReported) {
  BrowserHost host(launcher);
  launcher.pipedProgram = "exit 3";
  ASSERT_TRUE(host.create(WindowSettings{std::string(kTitle), kWidth, kHeight, profiles.path() / "webview"}));
  auto shown = host.navigate(server->pageAddress());
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().message().find("ended as soon as it started"), std::string::npos) << shown.error().message();
  EXPECT_EQ(launcher.starts.size(), 1u);
}

TEST_F(BrowserHostTest, AProfileHeldByAnotherBrowserGivesThisStartAFolderOfItsOwn) {
  std::filesystem::path shared = profiles.path() / "webview";
  std::filesystem::create_directories(shared);
  // Held by a process that still runs: this test.
  ASSERT_EQ(::symlink(("host-" + std::to_string(::getpid())).c_str(), (shared / "SingletonLock").c_str()), 0);
  BrowserHost host(launcher);
  open(host);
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
