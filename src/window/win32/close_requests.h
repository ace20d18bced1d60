#pragma once

#include <windows.h>

#include <functional>

#include "base/handle_win32.h"

namespace kl::window {

// The class of the hidden window by which a push window's program is asked to close
// its window: a later start, an install or an uninstall asks it there, so that the
// program ends its browser itself and the page is not asked whether to leave.
inline constexpr wchar_t kHostWindowClass[] = L"KerfloomPushWindowHost";

// That hidden window, for the life of the owner, on the thread that makes it (whose
// messages must be run). A close asked of it calls `onClose` there.
class CloseRequests {
 public:
  explicit CloseRequests(std::function<void()> onClose);
  ~CloseRequests();
  CloseRequests(const CloseRequests&) = delete;
  CloseRequests& operator=(const CloseRequests&) = delete;

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  std::function<void()> onClose_;
  win32::WindowHandle window_;
};

}  // namespace kl::window
