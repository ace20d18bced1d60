#include "pill/win32/tray.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>

#include "base/handle_win32.h"
#include "base/system_error.h"
#include "config/log.h"
#include "sys/win32/wide.h"

namespace kl::pill {
namespace {

constexpr wchar_t kClass[] = L"KerfloomPushTray";
constexpr UINT kIconId = 1;
constexpr UINT kNotify = 0x8001;
constexpr UINT kTrackFlags = TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD;

using Menu = win32::MenuHandle;

// The tray lives on the button's thread, and its window procedure gets no context of
// its own; this is the one record it works on.
struct TrayState {
  Tray tray;
  TrayButton button;
  HWND window = nullptr;
  UINT taskbarCreated = 0;  // 0 when its registration failed
};
TrayState& state() {
  static TrayState s;
  return s;
}

void openFromTray() {
  TrayState& s = state();
  if (s.button.openLastJob && s.button.openLastJob()) return;
  if (s.tray.Open) s.tray.Open();
}

void trayMenu(HWND hwnd) {
  TrayState& s = state();
  Menu menu(CreatePopupMenu());
  if (!menu) return;
  bool starts = false;
  for (const MenuItem& item : trayMenuItems(s.tray)) {
    if (item.separator) {
      AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
      continue;
    }
    if (item.id == kTrayStartWithWindows) starts = item.checked;
    UINT flags = MF_STRING | (item.greyed ? MF_GRAYED : 0) | (item.checked ? MF_CHECKED : 0);
    AppendMenuW(menu.get(), flags, item.id, win32::wide(item.text).c_str());
  }

  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(hwnd);
  const UINT chosen = TrackPopupMenu(menu.get(), kTrackFlags, at.x, at.y, 0, hwnd, nullptr);
  PostMessageW(hwnd, WM_NULL, 0, 0);

  switch (chosen) {
    case kTrayOpen:
      openFromTray();
      break;
    case kTrayStartWithWindows:
      if (!s.tray.SetStartsWithWindows) break;
      if (auto set = s.tray.SetStartsWithWindows(!starts); !set) {
        config::Log("start with Windows: {}", set.error());
        MessageBoxW(hwnd, win32::wide(set.error().message()).c_str(), L"Kerfloom Push", MB_ICONERROR);
      }
      break;
    case kTrayQuit:
      config::Log("quit from the tray icon");
      DestroyWindow(s.button.window);
      break;
    default:
      break;
  }
}

LRESULT CALLBACK trayProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  TrayState& s = state();
  if (message == kNotify) {
    switch (static_cast<UINT>(lParam)) {
      case WM_CONTEXTMENU:
      case WM_RBUTTONUP:
        trayMenu(hwnd);
        break;
      case WM_LBUTTONDBLCLK:
        openFromTray();
        break;
      default:
        break;
    }
    return 0;
  }
  if (s.taskbarCreated != 0 && message == s.taskbarCreated) {
    showTray(GetModuleHandleW(nullptr));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

void addTray(HINSTANCE module, std::optional<Tray> tray, TrayButton button) {
  if (!tray) return;
  TrayState& s = state();
  s.tray = std::move(*tray);
  s.button = std::move(button);

  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = trayProc;
  cls.hInstance = module;
  cls.lpszClassName = kClass;
  if (RegisterClassExW(&cls) == 0) {
    config::Log("tray icon: Windows would not register its window: {}", lastSystemError());
    return;
  }
  s.window = CreateWindowExW(WS_EX_TOOLWINDOW, kClass, kClass, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
  if (s.window == nullptr) {
    config::Log("tray icon: Windows would not make its window: {}", lastSystemError());
    return;
  }
  s.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  showTray(module);
}

void showTray(HINSTANCE module) {
  TrayState& s = state();
  if (s.window == nullptr) return;
  // Shared icons belong to the system: nothing to free.
  auto icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                            GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  if (icon == nullptr) icon = LoadIconW(nullptr, IDI_APPLICATION);

  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = s.window;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kNotify;
  data.hIcon = icon;
  std::wstring tip = win32::wide("Kerfloom Push");
  std::wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
  if (Shell_NotifyIconW(NIM_ADD, &data)) {
    config::Log("tray icon shown");
  } else {
    config::Log("tray icon: Windows did not show it");
  }
}

void removeTray() {
  TrayState& s = state();
  if (s.window == nullptr) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = s.window;
  data.uID = kIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
}

}  // namespace kl::pill
