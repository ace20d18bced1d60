#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/clock.h"
#include "window/host.h"

namespace kl::window {

inline constexpr std::string_view kTitle = "Push to Kerfloom";
inline constexpr int kWidth = 480;
inline constexpr int kHeight = 760;

// Where the browser of a PC without one is to be had.
inline constexpr std::string_view kBrowserDownload = "https://www.microsoft.com/edge";

// Opens the push window on the page's address, with its profile under the settings
// folder, and returns once it has closed. Fails with the sentence for the user when
// the browser that draws it is missing, and with another when it is there but does
// not start or show the page.
Result<> showPushWindow(Host& host, const std::filesystem::path& settingsFolder, const std::string& address);

// Top-level windows by title, as closeOtherWindows sees them.
class EarlierWindows {
 public:
  virtual ~EarlierWindows() = default;
  // Asks an earlier push window to close, without waiting for it: through the program
  // that shows it when there is one, else the first top-level window with exactly
  // this title; false when there is none. Message boxes are no such window.
  virtual bool askToClose(std::string_view title) = 0;
};

// Closes a push window that an earlier start left open, waiting about three
// seconds at most; the start goes on whether it closed or not.
void closeOtherWindows(EarlierWindows& windows, sys::Clock& clock);

}  // namespace kl::window
