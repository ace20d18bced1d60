#include "pill/win32/run.h"

#include <windows.h>

#include <array>

#include "base/handle_win32.h"
#include "base/system_error.h"
#include "config/log.h"
#include "mozaik/files.h"
#include "pill/keeper.h"
#include "pill/win32/desktop.h"
#include "pill/win32/tray.h"
#include "sys/clock.h"
#include "sys/win32/instances.h"
#include "sys/win32/wide.h"

namespace kl::pill {
namespace {

// The watcher's portable copies of the numbers these hooks hand over.
static_assert(event::kForeground == EVENT_SYSTEM_FOREGROUND);
static_assert(event::kMinimizeStart == EVENT_SYSTEM_MINIMIZESTART);
static_assert(event::kMinimizeEnd == EVENT_SYSTEM_MINIMIZEEND);
static_assert(event::kDestroyed == EVENT_OBJECT_DESTROY);
static_assert(event::kLocationChanged == EVENT_OBJECT_LOCATIONCHANGE);
static_assert(event::kNameChanged == EVENT_OBJECT_NAMECHANGE);
static_assert(event::kWholeWindow == OBJID_WINDOW);

// Layered is what UpdateLayeredWindow requires, and the tool window style keeps the button off the
// taskbar.
constexpr DWORD kButtonExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE;
constexpr std::array<DWORD, 3> kGlobalEvents = {EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_MINIMIZESTART,
                                                EVENT_SYSTEM_MINIMIZEEND};

// A WinEvent hook is handed no context of its own, unlike a window: the events of the
// hooks this thread set reach its watcher through this.
thread_local Watcher* hookedWatcher = nullptr;

using EventHook = win32::HookHandle;
using Window = win32::WindowHandle;

void CALLBACK winEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG, DWORD, DWORD) {
  if (hookedWatcher != nullptr) hookedWatcher->onEvent(event, reinterpret_cast<sys::Window>(window), object);
}

// The watcher rides on the button window from right after both are made.
LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  auto* watcher = reinterpret_cast<Watcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (watcher == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_MOUSEMOVE:
      watcher->onMouseMove();
      return 0;
    case WM_LBUTTONUP:
      watcher->onLeftUp();
      return 0;
    case WM_RBUTTONUP:
      watcher->onRightUp();
      return 0;
    case WM_MOUSELEAVE:
      watcher->onMouseLeave();
      return 0;
    case WM_MOUSEACTIVATE:
      // The no-activate style alone does not keep every Windows (Wine among them) from
      // giving a clicked window the focus; Mozaik must keep it.
      return MA_NOACTIVATE;
    case kFolderChangedMessage:
      watcher->onFolderChanged();
      return 0;
    case WM_DPICHANGED:
      // The button is placed and drawn for the Mozaik window's DPI, not its own.
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

Error notMade() {
  return Error("Windows would not make the Push to Kerfloom button for Mozaik: " + lastSystemError().message());
}

}  // namespace

Result<> Run(ClickAction onClick, std::optional<Tray> tray) {
  win32::Instances instances;
  if (auto claimed = instances.claim(kButtonMutex); claimed && !*claimed) return {};
  becomeDpiAware();

  HINSTANCE module = GetModuleHandleW(nullptr);
  std::wstring name = win32::wide(kButtonClass);
  WNDCLASSEXW cls{.cbSize = sizeof(WNDCLASSEXW),
                  .style = 0,
                  .lpfnWndProc = wndProc,
                  .hInstance = module,
                  .hCursor = LoadCursorW(nullptr, IDC_HAND),
                  .lpszClassName = name.c_str()};
  if (RegisterClassExW(&cls) == 0) return fail(notMade());
  Window button(CreateWindowExW(kButtonExStyle, name.c_str(), name.c_str(), WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                module, nullptr));
  if (!button) return fail(notMade());

  WindowsDesktop desktop(button.get(), winEvent);
  sys::SystemClock clock;
  mozaik::Finder finder(mozaik::thisPC());
  auto jobs = [&finder] { return installedJobs(finder); };
  auto jobFolder = [&finder](std::string_view name) {
    auto install = finder.Find();
    return install ? mozaik::joinPath(mozaik::JobsDir(*install), name) : std::string();
  };
  Watcher state(desktop, clock, jobs, jobFolder, std::move(onClick), reinterpret_cast<sys::Window>(button.get()));
  SetWindowLongPtrW(button.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  hookedWatcher = &state;
  // Made after the watcher it calls, so that it goes first, taking the icon with it.
  std::optional<TrayIcon> trayIcon;
  if (tray) {
    trayIcon.emplace(module, std::move(*tray), TrayButton{button.get(), [&state] { return state.openLastJob(); }});
  }

  std::vector<EventHook> hooks;
  for (DWORD event : kGlobalEvents) {
    hooks.emplace_back(
        SetWinEventHook(event, event, nullptr, winEvent, 0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS));
  }
  config::Log("watching for Mozaik");
  state.update();

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  hookedWatcher = nullptr;
  SetWindowLongPtrW(button.get(), GWLP_USERDATA, 0);
  return {};
}

}  // namespace kl::pill
