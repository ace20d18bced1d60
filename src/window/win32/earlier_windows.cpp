/*
 * Finds a desktop window by its title and posts it a close request. Posting returns at once, so a
 * hung window cannot block the caller.
 */
#include "window/win32/earlier_windows.h"

#include <windows.h>

#include "sys/win32/wide.h"

namespace kl::window {

bool Win32EarlierWindows::askToClose(std::string_view title) {
  HWND window = FindWindowW(nullptr, win32::wide(title).c_str());
  if (window == nullptr) return false;
  PostMessageW(window, WM_CLOSE, 0, 0);
  return true;
}

void Win32EarlierWindows::pause(std::chrono::milliseconds duration) { Sleep(static_cast<DWORD>(duration.count())); }

}  // namespace kl::window
