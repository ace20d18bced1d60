#include "window/win32/earlier_windows.h"

#include <windows.h>

#include <string>
#include <string_view>

#include "sys/win32/wide.h"
#include "window/win32/close_requests.h"

namespace kl::window {

bool Win32EarlierWindows::askToClose(std::string_view title) {
  // Its program ends the browser without the page's question whether to leave.
  if (HWND host = FindWindowW(kHostWindowClass, nullptr); host != nullptr) {
    PostMessageW(host, WM_CLOSE, 0, 0);
    return true;
  }
  std::wstring wanted = win32::wide(title);
  for (HWND window = FindWindowExW(nullptr, nullptr, nullptr, wanted.c_str()); window != nullptr;
       window = FindWindowExW(nullptr, window, nullptr, wanted.c_str())) {
    // A message box of that title (another copy's stop, say) would vanish unread.
    wchar_t className[8] = {};
    GetClassNameW(window, className, 8);
    if (std::wstring_view(className) == L"#32770") continue;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return true;
  }
  return false;
}

}  // namespace kl::window
