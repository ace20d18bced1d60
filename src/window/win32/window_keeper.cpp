/*
 * Keeps the icon and the minimum size of the browser's windows from outside its process, through
 * WinEvent hooks. The constructor sets the hooks and then goes over the windows already there;
 * after that onEvent does the same work as events arrive, and ours decides for both which windows
 * count. The hooks deliver to the thread that set them, while it fetches messages.
 */
#include "window/win32/window_keeper.h"

#include <algorithm>
#include <utility>

namespace kl::window {
namespace {

// A WinEvent callback carries no pointer of its own; the thread's one keeper is it.
thread_local WindowKeeper* keeperOfThisThread = nullptr;

HICON programIcon(int metricX, int metricY) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                       GetSystemMetrics(metricX), GetSystemMetrics(metricY), 0));
}

}  // namespace

WindowKeeper::WindowKeeper(DWORD processId, int minWidth, int minHeight)
    : processId_(processId), minWidth_(minWidth), minHeight_(minHeight) {
  big_.reset(programIcon(SM_CXICON, SM_CYICON));
  small_.reset(programIcon(SM_CXSMICON, SM_CYSMICON));
  keeperOfThisThread = this;
  resized_.reset(SetWinEventHook(EVENT_SYSTEM_MOVESIZEEND, EVENT_SYSTEM_MOVESIZEEND, nullptr, onEvent, processId, 0,
                                 WINEVENT_OUTOFCONTEXT));
  shown_.reset(
      SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_SHOW, nullptr, onEvent, processId, 0, WINEVENT_OUTOFCONTEXT));
  // Scanning after the hooks are set leaves no gap: a window shown in between may be handled
  // twice, which changes nothing.
  EnumWindows(
      [](HWND window, LPARAM self) -> BOOL {
        auto* keeper = reinterpret_cast<WindowKeeper*>(self);
        if (keeper->ours(window)) {
          keeper->decorate(window);
          keeper->keepSize(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(this));
}

WindowKeeper::~WindowKeeper() {
  // A newer keeper may hold the place by now, and its entry has to stay.
  if (keeperOfThisThread == this) keeperOfThisThread = nullptr;
}

void CALLBACK WindowKeeper::onEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
  WindowKeeper* keeper = keeperOfThisThread;
  // Show events also come for controls and other objects inside a window.
  if (keeper == nullptr || object != OBJID_WINDOW || child != CHILDID_SELF || !keeper->ours(window)) return;
  if (event == EVENT_OBJECT_SHOW) keeper->decorate(window);
  keeper->keepSize(window);
}

// The browser's own main windows: top-level, captioned and owned by no other window.
bool WindowKeeper::ours(HWND window) const {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // WS_CAPTION is made of two bits, so a test for non-zero would also let in a window with a plain
  // border.
  return process == processId_ && IsWindowVisible(window) && GetAncestor(window, GA_ROOT) == window &&
         GetWindow(window, GW_OWNER) == nullptr && (GetWindowLongW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
}

void WindowKeeper::decorate(HWND window) {
  // The window is another process's: a browser that hangs must not hang this one.
  for (auto [kind, icon] : {std::pair{ICON_BIG, big_.get()}, std::pair{ICON_SMALL, small_.get()}}) {
    // Sending a null icon would take away the one the window has.
    if (icon) {
      SendMessageTimeoutW(window, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon), SMTO_ABORTIFHUNG, 1000, nullptr);
    }
  }
}

void WindowKeeper::keepSize(HWND window) {
  if (IsIconic(window) || IsZoomed(window)) return;
  RECT r{};
  if (!GetWindowRect(window, &r)) return;
  UINT dpi = GetDpiForWindow(window);
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  // At 144 DPI a minimum of 480 by 760 becomes 720 by 1140, so a window of 700 by 1200 is put to
  // 720 by 1200.
  int minWidth = MulDiv(minWidth_, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
  int minHeight = MulDiv(minHeight_, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
  int width = r.right - r.left;
  int height = r.bottom - r.top;
  if (width >= minWidth && height >= minHeight) return;
  SetWindowPos(window, nullptr, 0, 0, std::max(width, minWidth), std::max(height, minHeight),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

}  // namespace kl::window
