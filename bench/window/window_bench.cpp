// The time from starting the browser to the job screen of the page, through the
// window host against the same browser started directly on the whole address, and a
// second start beside an open window against a first start:
//   window_bench [runs]
// All are watched the same way, over the browser's pipe, every 10 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/server.h"
#include "base/base64.h"
#include "support/app/fake_service.h"
#include "support/app_data.h"
#include "support/sys/fake_browser.h"
#include "support/sys/fake_protection.h"
#include "support/temp_dir.h"
#include "support/window/xvfb.h"
#include "sys/clock.h"
#include "window/browser_host.h"
#include "window/posix/launcher.h"
#include "window/push_window.h"

namespace {

using namespace kl;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// True once the page holds a button whose text starts with these words; awaitJobScreen polls it
// until then.
constexpr const char* kJobScreen =
    "[...document.querySelectorAll('button')].some((b) => b.textContent.startsWith('Push to'))";

// Waits for the job screen in the page of `session` (attached to the page first when
// empty); false when it did not come within a minute.
bool awaitJobScreen(window::DevTools& devtools, std::string session) {
  // One deadline covers attaching and watching, so a slow attach leaves less of the minute for the
  // job screen.
  Context ctx = Context::background().withTimeout(60s);
  // A browser that has only just started may list no page yet, so such an answer is asked for
  // again at once; a failed getTargets call ends the wait.
  while (session.empty() && !ctx.done()) {
    auto targets = devtools.call(ctx, "Target.getTargets");
    if (!targets) return false;
    for (const json& t : (*targets)["targetInfos"]) {
      if (t["type"] != "page") continue;
      auto attached = devtools.call(ctx, "Target.attachToTarget", {{"targetId", t["targetId"]}, {"flatten", true}});
      if (attached) session = (*attached)["sessionId"];
    }
  }
  while (!ctx.done()) {
    // A failed call counts as not there yet, since the page may still be loading; so does a result
    // without a value.
    auto r = devtools.call(ctx, "Runtime.evaluate", {{"expression", kJobScreen}, {"returnByValue", true}}, session);
    if (r && (*r)["result"].value("value", false)) return true;
    std::this_thread::sleep_for(10ms);
  }
  // The minute's context may be spent by now, so this question gets five seconds of its own; its
  // answer only feeds the error output.
  auto text = devtools.call(Context::background().withTimeout(5s), "Runtime.evaluate",
                            {{"expression", "document.body.innerText"}, {"returnByValue", true}}, session);
  if (text) std::fprintf(stderr, "the page shows instead: %s\n", (*text)["result"].value("value", "").c_str());
  return false;
}

// Gives milliseconds, or -1 on failure. The clock starts before create(), so the size hint and the
// binding count toward the host's time as well.
double throughHost(window::BrowserLauncher& launcher, const std::string& address) {
  // A new profile folder for each call, declared before the host so that it is destroyed after it.
  test::TempDir profiles;
  sys::SystemClock clock;
  window::BrowserHost host(launcher, clock);
  auto start = Clock::now();
  if (!host.create({std::string(window::kTitle), window::kWidth, window::kHeight, profiles.path() / "webview"})) {
    return -1;
  }
  host.setSize(window::kWidth, window::kHeight, window::SizeHint::minimum);
  host.bind("klClose", [&host] { host.terminate(); });
  if (!host.navigate(address) || !host.controlled()) return -1;
  bool shown = awaitJobScreen(*host.protocol(), host.pageSession());
  // Read before destroy(), so closing the browser is not part of the time.
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  host.destroy();
  return shown ? ms : -1;
}

// A second start beside an open window, both on one profile: from the second start's
// close request to its job screen. The earlier program ends its browser when asked, as
// its close window makes it; the second start looks every 100 ms whether it has gone,
// as closeOtherWindows does, then opens its own window.
double secondStart(window::BrowserLauncher& launcher, const std::string& address) {
  test::TempDir profiles;
  window::WindowSettings settings{std::string(window::kTitle), window::kWidth, window::kHeight,
                                  profiles.path() / "webview"};
  sys::SystemClock clock;
  window::BrowserHost first(launcher, clock);
  // The first window reaches its job screen before the clock starts, which keeps its own start out
  // of the figure.
  if (!first.create(settings) || !first.navigate(address) || !awaitJobScreen(*first.protocol(), first.pageSession())) {
    return -1;
  }
  // Written on the earlier thread and read on this one, hence atomic; it turns true only after
  // destroy() has returned.
  std::atomic<bool> gone = false;
  std::thread earlier([&] {
    first.run();
    first.destroy();
    gone = true;
  });
  auto start = Clock::now();
  // The polling step is part of the result: a first window gone after 130 ms is noticed at about
  // 200 ms.
  first.terminate();
  while (!gone) std::this_thread::sleep_for(100ms);
  // A std::thread destroyed while still joinable would end the whole program.
  earlier.join();
  window::BrowserHost second(launcher, clock);
  double ms = -1;
  if (second.create(settings) && second.navigate(address) && second.controlled() &&
      awaitJobScreen(*second.protocol(), second.pageSession())) {
    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  second.destroy();
  return ms;
}

// The baseline: the address goes on the command line and no host stands between. The clock
// includes find() but not building the switches. Gives -1 on failure, as throughHost does.
double direct(window::BrowserLauncher& launcher, const std::string& address) {
  test::TempDir profiles;
  std::vector<std::string> switches = {"--app=" + address,           "--user-data-dir=" + profiles.utf8() + "/webview",
                                       "--window-size=480,760",      "--no-first-run",
                                       "--no-default-browser-check", "--remote-debugging-pipe"};
  for (std::string& s : launcher.platformSwitches()) switches.push_back(s);
  auto start = Clock::now();
  auto program = launcher.find();
  if (!program) return -1;
  auto browser = launcher.start(*program, switches);
  if (!browser) return -1;
  double ms = -1;
  {
    // The callback holds a raw pointer to the browser, so the inner block ends DevTools while the
    // browser still exists. After the close request the loop waits up to 10 s at a time and kills
    // a browser that is still running, so it has ended before its profile folder goes.
    window::DevTools devtools((*browser)->pipe(), [b = browser->get()] { b->wake(); });
    if (awaitJobScreen(devtools, "")) ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    (void)devtools.call(Context::background().withTimeout(5s), "Browser.close");
    while (!(*browser)->wait(10s)) (*browser)->kill();
  }
  return ms;
}

// Sorts a copy, so the caller's order stays. Needs at least one value: nine give index 4, the
// fifth smallest, and an even count gives the upper of the two middle ones.
double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  test::Xvfb display;
  if (!display.ready()) return std::fprintf(stderr, "Xvfb did not start\n"), 1;
  test::ScopedAppData appData;
  test::FakeProtection protection;
  test::FakeService service;
  // The reader below captures this report by reference and copies it for each read, so it has to
  // outlive the app.
  cv::Report report;
  report.Tables["Job Info"] = cv::Table({"Job Name", "Job Number"});
  report.Tables["Job Info"].add({"Smith Kitchen", "J-1234"});
  report.Tables["Cabinets"] = cv::Table({"Name"});
  for (int i = 0; i < 40; ++i) report.Tables["Cabinets"].add({"Base " + std::to_string(i)});
  report.Tables["Parts"] = cv::Table({"Name", "Width"});
  for (int i = 0; i < 400; ++i) report.Tables["Parts"].add({"Side", 23.5});
  // The counts come from the rows themselves: 1 for the job, 40 cabinets and 400 parts.
  for (auto& [name, rows] : report.Tables) report.Counts[name] = static_cast<int64_t>(rows.size());
  app::CabinetVisionReader reader{
      [] {
        return Result<std::vector<cv::Install>>(std::vector<cv::Install>{{"2024", "24.2", "(localdb)\\CV"}});
      },
      [&](const Context&, const cv::Install&) { return Result<cv::Report>(report); },
  };
  auto made = app::App::New(app::Ports{protection, service, reader});
  if (!made) return std::fprintf(stderr, "%s\n", made.error().message().c_str()), 1;
  json code = {{"a", "https://api.kerfloom.test/"}, {"u", "https://app.kerfloom.test"}, {"t", "t"}, {"k", "k"}};
  if (auto c = (*made)->Connect(Context::background(), "klpush1." + base64UrlEncode(code.dump())); !c) {
    return std::fprintf(stderr, "%s\n", c.error().message().c_str()), 1;
  }
  (*made)->Refresh(Context::background());
  test::FakeBrowser opened;
  auto page = app::embeddedPage();
  if (!page) return std::fprintf(stderr, "%s\n", page.error().message().c_str()), 1;
  auto server = app::Serve(**made, std::move(*page), opened);
  if (!server) return std::fprintf(stderr, "%s\n", server.error().message().c_str()), 1;
  const std::string& address = (*server)->pageAddress();

  window::PosixLauncher launcher;
  std::vector<double> hosted, plain, second;
  direct(launcher, address);  // the first start of all warms the disk cache for both
  // The three ways take turns within each run, so a change in the machine's load falls on all of
  // them and not on one median.
  for (int i = 0; i < runs; ++i) {
    double d = direct(launcher, address);
    double h = throughHost(launcher, address);
    double again = secondStart(launcher, address);
    // One failed start ends the bench, so a -1 never enters a median.
    if (d < 0 || h < 0 || again < 0) return std::fprintf(stderr, "run %d: the job screen did not show\n", i + 1), 1;
    plain.push_back(d);
    hosted.push_back(h);
    second.push_back(again);
  }
  double ratio = median(hosted) / median(plain);
  std::printf(
      "start to the job screen, median of %d: through the host %.0f ms, directly %.0f ms, ratio %.2f (goal <= 1.15)\n",
      runs, median(hosted), median(plain), ratio);
  std::printf("a second start beside an open window: %.0f ms, %.0f ms past a first start (goal <= 1500 ms)\n",
              median(second), median(second) - median(hosted));
  // The goals are only printed: a missed one still exits with 0, and the caller has to read the
  // figures.
  return 0;
}
