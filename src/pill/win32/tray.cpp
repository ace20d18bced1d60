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
// Lies in the range from WM_APP (0x8000) up that Windows leaves to applications, so no system
// message collides with it.
constexpr UINT kNotify = 0x8001;
constexpr UINT kTrackFlags = TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD;

using Menu = win32::MenuHandle;

}  // namespace

TrayIcon::TrayIcon(HINSTANCE module, Tray tray, TrayButton button)
    : module_(module), tray_(std::move(tray)), button_(std::move(button)) {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = windowProc;
  cls.hInstance = module;
  cls.lpszClassName = kClass;
  if (RegisterClassExW(&cls) == 0) {
    config::Log("tray icon: Windows would not register its window: {}", lastSystemError());
    return;
  }
  window_.reset(
      CreateWindowExW(WS_EX_TOOLWINDOW, kClass, kClass, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, this));
  if (!window_) {
    config::Log("tray icon: Windows would not make its window: {}", lastSystemError());
    return;
  }
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  show();
}

TrayIcon::~TrayIcon() { remove(); }

// The one procedure of the class: it finds its icon, handed over at creation.
LRESULT CALLBACK TrayIcon::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->onMessage(hwnd, message, wParam, lParam);
}

LRESULT TrayIcon::onMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kNotify) {
    switch (static_cast<UINT>(lParam)) {
      case WM_CONTEXTMENU:
      case WM_RBUTTONUP:
        showMenu(hwnd);
        break;
      case WM_LBUTTONDBLCLK:
        open();
        break;
      default:
        break;
    }
    return 0;
  }
  if (taskbarCreated_ != 0 && message == taskbarCreated_) {
    show();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void TrayIcon::open() {
  if (button_.openLastJob && button_.openLastJob()) return;
  if (tray_.Open) tray_.Open();
}

void TrayIcon::showMenu(HWND hwnd) {
  Menu menu(CreatePopupMenu());
  if (!menu) return;
  bool starts = false;
  for (const MenuItem& item : trayMenuItems(tray_)) {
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
      open();
      break;
    case kTrayStartWithWindows:
      if (!tray_.SetStartsWithWindows) break;
      if (auto set = tray_.SetStartsWithWindows(!starts); !set) {
        config::Log("start with Windows: {}", set.error());
        MessageBoxW(hwnd, win32::wide(set.error().message()).c_str(), L"Kerfloom Push", MB_ICONERROR);
      }
      break;
    case kTrayQuit:
      config::Log("quit from the tray icon");
      DestroyWindow(button_.window);
      break;
    default:
      break;
  }
}

void TrayIcon::show() {
  if (!window_) return;
  // Shared icons belong to the system: nothing to free.
  auto icon = static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                            GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  if (icon == nullptr) icon = LoadIconW(nullptr, IDI_APPLICATION);

  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_.get();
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

void TrayIcon::remove() {
  if (!window_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_.get();
  data.uID = kIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
}

}  // namespace kl::pill
