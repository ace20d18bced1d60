// The window step over a host double, closing earlier windows over a double of the
// windows by title, and finding the browser in a registry double.
#include "window/push_window.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/app_data.h"
#include "support/result.h"
#include "support/sys/fake_clock.h"
#include "support/sys/fake_registry.h"
#include "window/find_browser.h"

namespace kl::window {
namespace {

// Writes each call into one list, so a test can check the order as well as the calls. The two
// optional errors make a step fail on demand.
class FakeHost final : public Host {
 public:
  std::optional<Error> createFails;
  std::optional<Error> navigateFails;
  std::vector<std::string> calls;
  WindowSettings settings;
  std::map<std::string, std::function<void()>> bound;
  // Stands in for the message loop. If it is not set, run() returns at once.
  std::function<void()> whileRunning;

  Result<> create(const WindowSettings& s) override {
    // Noted before the failure is given, so a create that fails still shows in the list.
    calls.push_back("create");
    settings = s;
    if (createFails) return fail(*createFails);
    return {};
  }
  void setSize(int w, int h, SizeHint hint) override {
    calls.push_back(fmt::format("size {}x{}{}", w, h, hint == SizeHint::minimum ? " minimum" : ""));
  }
  void bind(const std::string& name, std::function<void()> fn) override {
    calls.push_back("bind " + name);
    // Kept by name, so that a test can call it as the page would.
    bound[name] = std::move(fn);
  }
  Result<> navigate(const std::string& address) override {
    calls.push_back("navigate " + address);
    if (navigateFails) return fail(*navigateFails);
    return {};
  }
  void run() override {
    calls.push_back("run");
    if (whileRunning) whileRunning();
  }
  void terminate() override { calls.push_back("terminate"); }
  void destroy() override { calls.push_back("destroy"); }
};

// The sentences are compared in full. They are what the user is told; the technical reason travels
// as the error's cause and goes to the log.
const char* const kMissing =
    "this PC is missing Microsoft Edge, which draws the window. Install it from https://www.microsoft.com/edge and "
    "press Push to Kerfloom again";
const char* const kDidNotStart =
    "the browser that draws the window did not start. Restart this PC, then press Push to Kerfloom again";

TEST(PushWindow, RunsTheWindowInOrderAndTheBoundCloseEndsIt) {
  FakeHost host;
  // at() throws when nothing is bound under that name, so a missing or renamed binding fails the
  // test here.
  host.whileRunning = [&] { host.bound.at("klClose")(); };
  ASSERT_TRUE(showPushWindow(host, "/settings", "http://127.0.0.1:5/?t=abc"));
  // "terminate" stands between "run" and "destroy" because the bound close is called while run()
  // is still going. The window is destroyed only after the run has returned.
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"create", "size 480x760 minimum", "bind klClose",
                                      "navigate http://127.0.0.1:5/?t=abc", "run", "terminate", "destroy"}));
  EXPECT_EQ(host.settings.title, "Push to Kerfloom");
  EXPECT_EQ(host.settings.width, 480);
  EXPECT_EQ(host.settings.height, 760);
  EXPECT_EQ(host.settings.dataFolder, std::filesystem::path("/settings") / "webview");
}

// What is cleaned up depends on how far the step came. After a failed create there is nothing to
// destroy and create is the only call; after a failed navigate the window exists, so destroy must
// be the last call.
TEST(PushWindow, AMissingOrFailingBrowserGivesTheSentenceAndLogsItsCause) {
  // Must exist before the first window is shown, since the log read at the end is looked for in
  // its folder.
  test::ScopedAppData appData;
  FakeHost missing;
  missing.createFails = Error("neither Microsoft Edge nor Google Chrome was found");
  auto r = showPushWindow(missing, "/settings", "http://x/");
  ASSERT_ERROR(r, kMissing);
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "neither Microsoft Edge nor Google Chrome was found");
  EXPECT_EQ(missing.calls, std::vector<std::string>{"create"});

  FakeHost broken;
  broken.navigateFails = Error("msedge.exe ended as soon as it started");
  r = showPushWindow(broken, "/settings", "http://x/");
  ASSERT_ERROR(r, kDidNotStart);
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "msedge.exe ended as soon as it started");
  EXPECT_EQ(broken.calls.back(), "destroy");

  // A log that cannot be read counts as empty, so the searches below fail and no error is thrown.
  std::string log = readFile(appData.settings() / "push.log").value_or("");
  // The space at the front is the one that parts the time from the message, so the message must
  // begin right after the time.
  for (const char* line : {" could not open the push window: neither Microsoft Edge nor Google Chrome was found\r\n",
                           " could not open the push window: msedge.exe ended as soon as it started\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
}

// Plays a window that goes after a set number of asks. askToClose() gives true while there is
// still a window to ask, and only those asks are counted. With closesAfter 4 it gives true four
// times, and the fifth call gives false and leaves asks at 4.
class FakeEarlierWindows final : public EarlierWindows {
 public:
  int closesAfter = 0;  // asks before the window goes; -1 never
  int asks = 0;
  bool askToClose(std::string_view title) override {
    EXPECT_EQ(title, "Push to Kerfloom");
    if (closesAfter >= 0 && asks >= closesAfter) return false;
    ++asks;
    return true;
  }
};

// Covers no window, one that goes at once, a slow one and one that stays. However many asks it
// takes, the closing line is logged once, and not at all when no window was there.
TEST(CloseOtherWindows, AsksUntilTheWindowGoesAndLogsOnce) {
  struct Case {
    int closesAfter;
    int asks;
    std::string log;
  };
  const std::string closing = "closing a Push to Kerfloom window that was already open\r\n";
  const std::string stuck = "a Push to Kerfloom window that was already open did not close\r\n";
  // Asking stops after 30. A window that would go only after the thirtieth ask is therefore
  // reported as stuck, just like one that never goes.
  Case cases[] = {{0, 0, ""}, {1, 1, closing}, {4, 4, closing}, {30, 30, closing + stuck}, {-1, 30, closing + stuck}};
  for (const Case& c : cases) {
    // New for each case, so that the log holds the lines of this case alone.
    test::ScopedAppData appData;
    FakeEarlierWindows windows;
    windows.closesAfter = c.closesAfter;
    test::FakeClock clock;
    closeOtherWindows(windows, clock);
    EXPECT_EQ(windows.asks, c.asks) << c.closesAfter;
    // One pause of 100 ms follows each ask that found a window, the last one included, so a stuck
    // window costs 30 pauses, or 3 seconds on a real clock.
    EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(c.asks, std::chrono::milliseconds(100)))
        << c.closesAfter;
    std::string log = readFile(appData.settings() / "push.log").value_or("");
    // Each line is "<time> <message>".
    std::string messages;
    // Cuts the time off each line and joins the rest. For "T msg\r\n" the space is at 1 and the
    // line end at 5, so 5 characters are taken from position 2: "msg\r\n". This relies on a time
    // without spaces and on every line ending in \r\n.
    for (size_t at = 0; at < log.size();) {
      size_t end = log.find("\r\n", at);
      messages += log.substr(log.find(' ', at) + 1, end + 2 - log.find(' ', at) - 1);
      at = end + 2;
    }
    EXPECT_EQ(messages, c.log) << c.closesAfter;
  }
}

// The browser outranks the place it is found in: all of Edge's places are tried before any of
// Chrome's. Within one browser the user's entry comes first, then the machine's, then the usual
// folders.
TEST(FindBrowser, PrefersEdgeThenChromeEachByAppPathsThenTheirFolders) {
  using sys::RegistryRoot;
  const std::string edgeKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  const std::string chromeKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
  struct Case {
    const char* name;
    std::function<void(test::FakeRegistry&)> registry;
    // The paths that exist in this case. A registry entry counts only if its file is among them.
    std::set<std::string> files;
    std::string want;  // empty: not found
  };
  // A path stored in quotes must come back without them. In the case with both browsers, Chrome
  // has a valid entry and Edge only a folder, and Edge still wins. In the last case a file with
  // the right name lies in a folder that is not searched, so nothing is found.
  Case cases[] = {
      {"the user's entry first",
       [&](test::FakeRegistry& r) {
         r.set(RegistryRoot::currentUser, edgeKey, "", "C:\\Users\\me\\Edge\\msedge.exe");
         r.set(RegistryRoot::localMachine, edgeKey, "", "\"C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe\"");
       },
       {"C:\\Users\\me\\Edge\\msedge.exe", "C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe"},
       "C:\\Users\\me\\Edge\\msedge.exe"},
      {"the machine's, quoted, when the user's file is gone",
       [&](test::FakeRegistry& r) {
         r.set(RegistryRoot::currentUser, edgeKey, "", "C:\\gone\\msedge.exe");
         r.set(RegistryRoot::localMachine, edgeKey, "", "\"C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe\"");
       },
       {"C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe"},
       "C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe"},
      {"Edge's folder before Chrome's entry",
       [&](test::FakeRegistry& r) { r.set(RegistryRoot::localMachine, chromeKey, "", "C:\\Chrome\\chrome.exe"); },
       {"C:\\Chrome\\chrome.exe", "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe"},
       "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe"},
      {"Chrome when there is no Edge",
       [&](test::FakeRegistry& r) { r.set(RegistryRoot::localMachine, chromeKey, "", "C:\\Chrome\\chrome.exe"); },
       {"C:\\Chrome\\chrome.exe"},
       "C:\\Chrome\\chrome.exe"},
      {"a per-user Chrome",
       [](test::FakeRegistry&) {},
       {"C:\\Local\\Google\\Chrome\\Application\\chrome.exe"},
       "C:\\Local\\Google\\Chrome\\Application\\chrome.exe"},
      {"neither", [](test::FakeRegistry&) {}, {"C:\\PF\\Other\\msedge.exe"}, ""},
  };
  // Each variable has a root of its own, so the path that is found shows which one it was built
  // from.
  std::map<std::string, std::string> env = {
      {"ProgramFiles(x86)", "C:\\PF86"}, {"ProgramFiles", "C:\\PF"}, {"LOCALAPPDATA", "C:\\Local"}};
  for (const Case& c : cases) {
    test::FakeRegistry registry;
    c.registry(registry);
    // The search sees the environment and the disk only through these two functions, so the result
    // does not depend on what is installed on the PC running the test. An unknown variable reads
    // as empty.
    BrowserSearch search{
        [&](std::string_view name) { return env.count(std::string(name)) ? env.at(std::string(name)) : ""; },
        [&](const std::string& path) { return c.files.count(path) > 0; }};
    auto found = findBrowser(registry, search);
    if (c.want.empty()) {
      ASSERT_ERROR(found, "neither Microsoft Edge nor Google Chrome was found") << c.name;
    } else {
      ASSERT_OK(found) << c.name;
      EXPECT_EQ(*found, c.want) << c.name;
    }
    // Checked after failures as well as finds: each registry key that was opened must be closed
    // again on both ways out.
    EXPECT_EQ(registry.open, 0) << c.name;
  }
}

}  // namespace
}  // namespace kl::window
