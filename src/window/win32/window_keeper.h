#pragma once

#include <windows.h>

#include "base/handle_win32.h"

namespace kl::window {

// Watches the browser's main windows: gives each the program's icon and puts it
// back to the minimum size when a resize of it ends below that. One per thread,
// which must run its window messages.
class WindowKeeper {
 public:
  // The minimum is the outer size at 96 DPI, scaled for each window's monitor.
  WindowKeeper(DWORD processId, int minWidth, int minHeight);
  ~WindowKeeper();
  WindowKeeper(const WindowKeeper&) = delete;
  WindowKeeper& operator=(const WindowKeeper&) = delete;

 private:
  static void CALLBACK onEvent(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object, LONG child, DWORD thread,
                               DWORD time);
  bool ours(HWND window) const;
  void decorate(HWND window);
  void keepSize(HWND window);

  DWORD processId_;
  int minWidth_;
  int minHeight_;
  win32::IconHandle big_;
  win32::IconHandle small_;
  win32::HookHandle resized_;
  win32::HookHandle shown_;
};

}  // namespace kl::window
