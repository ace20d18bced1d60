/*
 * Shows message boxes and ends a failed mode.
 */
#include "klpush/stop.h"

#include <windows.h>

#include <cstdlib>

#include "config/log.h"
#include "sys/win32/wide.h"

namespace kl::klpush {

void messageBox(const std::string& text, unsigned style) {
  MessageBoxW(nullptr, win32::wide(text).c_str(), L"Push to Kerfloom", MB_OK | style);
}

void fatal(const Error& e) {
  // Logged first, because the box holds the process until the user dismisses it.
  config::Log("stopped: {}", e);
  messageBox(e.message(), kErrorIcon);
  std::exit(1);
}

}  // namespace kl::klpush
