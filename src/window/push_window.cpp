#include "window/push_window.h"

#include "config/log.h"

namespace kl::window {
namespace {

constexpr int kCloseAttempts = 30;
constexpr auto kBetweenAttempts = std::chrono::milliseconds(100);

// The box keeps to the sentence; the log keeps what went wrong, for whoever helps.
Error missingBrowser(Error cause) {
  config::Log("could not open the push window: {}", cause);
  return Error(fmt::format("this PC is missing Microsoft Edge, which draws the window. Install it from {} and press "
                           "Push to Kerfloom again",
                           kBrowserDownload),
               std::move(cause));
}

// The browser is there but ended at once or would not show the page: installing it
// again is not the way on.
Error browserDidNotStart(Error cause) {
  config::Log("could not open the push window: {}", cause);
  return Error("the browser that draws the window did not start. Restart this PC, then press Push to Kerfloom again",
               std::move(cause));
}

// Destroys the window on every way out of the window step.
struct Destroyer {
  Host& host;
  ~Destroyer() { host.destroy(); }
};

}  // namespace

Result<> showPushWindow(Host& host, const std::filesystem::path& settingsFolder, const std::string& address) {
  WindowSettings settings{std::string(kTitle), kWidth, kHeight, settingsFolder / "webview"};
  if (auto created = host.create(settings); !created) return fail(missingBrowser(std::move(created.error())));
  Destroyer destroyer{host};
  host.setSize(kWidth, kHeight, SizeHint::minimum);
  host.bind("klClose", [&host] { host.terminate(); });
  if (auto shown = host.navigate(address); !shown) return fail(browserDidNotStart(std::move(shown.error())));
  host.run();
  return {};
}

void closeOtherWindows(EarlierWindows& windows, sys::Clock& clock) {
  for (int attempt = 0; attempt < kCloseAttempts; ++attempt) {
    if (!windows.askToClose(kTitle)) return;
    if (attempt == 0) config::Log("closing a Push to Kerfloom window that was already open");
    clock.sleep(kBetweenAttempts);
  }
  config::Log("a Push to Kerfloom window that was already open did not close");
}

}  // namespace kl::window
