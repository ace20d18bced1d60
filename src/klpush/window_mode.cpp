/*
 * Runs the push window from start to end: it builds the ports, creates the App on them, closes
 * other push windows, handles the first-start install, chooses the source, then serves the page
 * and shows it. With --serve it leaves out closing, installing and showing, and prints the page's
 * address instead. A failed step ends in fatal, which does not return, so the code after each
 * check can use the result.
 */
#include "klpush/window_mode.h"

#include <chrono>
#include <thread>

#include "app/app.h"
#include "app/page.h"
#include "app/server.h"
#include "config/config.h"
#include "cv/install.h"
#include "cv/report.h"
#include "klpush/console.h"
#include "klpush/first_start.h"
#include "klpush/install_platform.h"
#include "klpush/launch_note.h"
#include "klpush/modes.h"
#include "klpush/stop.h"
#include "mozaik/install.h"
#include "sys/odbc/odbc.h"
#include "sys/win32/browser.h"
#include "sys/win32/dpapi.h"
#include "sys/win32/process.h"
#include "sys/win32/registry.h"
#include "sys/win32/winhttp.h"
#include "window/browser_host.h"
#include "window/push_window.h"
#include "window/win32/close_requests.h"
#include "window/win32/earlier_windows.h"
#include "window/win32/launcher.h"

namespace kl::klpush {
namespace {

// Cabinet Vision's releases from the registry, and a release's report from its
// LocalDB instance. The ports outlive the App.
app::CabinetVisionReader cabinetVisionReader(sys::Registry& registry, const cv::Platform& platform) {
  return {
      [&registry] { return cv::Installs(registry); },
      [&platform](const Context& ctx, const cv::Install& install) { return cv::ReadReport(ctx, install, platform); },
  };
}

}  // namespace

int runWindowMode(const Flags& flags, const std::vector<std::string>& args) {
  // Locals are destroyed in reverse order, so whatever the App refers to must be declared above
  // it.
  win32::Dpapi protection;
  win32::WinHttp http;
  win32::Processes processes;
  win32::Browser browser(processes);
  win32::Registry registry;
  auto sql = sys::odbcClient();
  cv::Platform platform{processes, *sql};
  app::CabinetVisionReader cabinetVision = cabinetVisionReader(registry, platform);

  auto made = app::App::New(app::Ports{protection, http, cabinetVision});
  if (!made) fatal(made.error());
  app::App& app = **made;
  noteLaunch(args);

  if (!flags.serve) {
    window::Win32EarlierWindows earlier;
    sys::SystemClock clock;
    window::closeOtherWindows(earlier, clock);
    InstallPlatform installer;
    // Argument 0 is dropped here, so `args` must hold at least one element; main adds a program
    // name when Windows gives none.
    auto started = installOnFirstStart(installer.get(), std::vector<std::string>(args.begin() + 1, args.end()));
    if (!started) fatal(started.error());
    // Another process carries on from here, so this one ends with success before it serves a page.
    if (started->handedOver) return 0;
    app.JustInstalled = std::move(started->places);
  }

  // The source and any job from the command line are set before the first Refresh, and Refresh is
  // called before the page is served.
  app.SetSource(source(flags.mozaik, !flags.positional.empty(),
                       SourceProbes{
                           [&] { return cabinetVision.installs().has_value(); },
                           [] { return mozaik::Find().has_value(); },
                       }));
  if (!flags.job.empty()) app.PickMozaik(flags.job);
  app.Refresh(Context::background());

  auto page = app::embeddedPage();
  if (!page) fatal(page.error());
  auto server = app::Serve(app, std::move(*page), browser);
  if (!server) fatal(wrap(server.error(), "could not start the window's page on this PC"));

  if (flags.serve) {
    writeStdout((*server)->pageAddress() + "\n");
    // The page is served from the server's own threads until the process is ended.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }

  auto settingsFolder = config::Dir();
  if (!settingsFolder) fatal(settingsFolder.error());
  window::Win32Launcher launcher(registry);
  sys::SystemClock clock;
  window::BrowserHost host(launcher, clock);
  // Declared after `host`, so it is destroyed first and its callback never holds a reference to a
  // host that is gone.
  window::CloseRequests closeRequests([&host] { host.terminate(); });
  if (auto shown = window::showPushWindow(host, *settingsFolder, (*server)->pageAddress()); !shown) {
    fatal(shown.error());
  }
  return 0;
}

}  // namespace kl::klpush
