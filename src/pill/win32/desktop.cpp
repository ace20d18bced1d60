#include "pill/win32/desktop.h"

#include "base/handle_win32.h"
#include "base/text.h"
#include "pill/win32/paint.h"
#include "sys/win32/wide.h"

namespace kl::pill {
namespace {

// Counts the terminating null, so a longer title is cut after 511 units.
constexpr int kTitleUnits = 512;
constexpr DWORD kImageUnits = 1024;
constexpr DWORD kExtendedFrameBounds = 9;  // DWMWA_EXTENDED_FRAME_BOUNDS

HWND handle(sys::Window w) { return reinterpret_cast<HWND>(w); }

// A function of a system library that older Windows releases may lack; null then.
template <class Function>
Function lookUp(const wchar_t* library, const char* name) {
  // A library loaded here is not freed, because the callers keep the function pointer in a static.
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) module = LoadLibraryW(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetWindowDpiAwarenessContextFn = HANDLE(WINAPI*)(HWND);
using GetAwarenessFromDpiAwarenessContextFn = int(WINAPI*)(HANDLE);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

// DPI_AWARENESS values, and MDT_EFFECTIVE_DPI: the scale the user chose for the monitor.
constexpr int kUnaware = 0;
constexpr int kSystemAware = 1;
constexpr int kPerMonitorAware = 2;
constexpr int kEffectiveDpi = 0;
using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
using DwmGetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, void*, DWORD);

}  // namespace

std::string windowText(HWND window) {
  wchar_t buffer[kTitleUnits];
  int n = GetWindowTextW(window, buffer, kTitleUnits);
  return win32::narrow(std::wstring_view(buffer, n > 0 ? n : 0));
}

std::optional<sys::Frame> frameOf(HWND window) {
  static const auto getAttribute = lookUp<DwmGetWindowAttributeFn>(L"dwmapi.dll", "DwmGetWindowAttribute");
  RECT r{};
  // The plain window rectangle can include invisible resize borders, so it serves only as the
  // fallback.
  if (getAttribute == nullptr || getAttribute(window, kExtendedFrameBounds, &r, sizeof r) != S_OK) {
    if (!GetWindowRect(window, &r)) return std::nullopt;
  }
  return sys::Frame{r.left, r.top, r.right, r.bottom};
}

// Call before the process makes its first window. Otherwise Windows may report scaled coordinates,
// and the button would land off its place on scaled monitors.
void becomeDpiAware() {
  static const auto set = lookUp<SetProcessDpiAwarenessContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext");
  // Fails where the process is per-monitor aware already; nothing to do then.
  if (set != nullptr) set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));
}

sys::Window WindowsDesktop::foreground() { return reinterpret_cast<sys::Window>(GetForegroundWindow()); }

sys::Process WindowsDesktop::processOf(sys::Window w) {
  DWORD pid = 0;
  GetWindowThreadProcessId(handle(w), &pid);
  sys::Process found{.id = pid};
  win32::Handle process(pid == 0 ? nullptr : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  FILETIME created{}, exited{}, kernel{}, user{};
  if (process && GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
    found.started = uint64_t{created.dwHighDateTime} << 32 | created.dwLowDateTime;
  }
  return found;
}

std::optional<std::string> WindowsDesktop::imageName(uint32_t pid) {
  // The limited right is enough for the image name and is granted for more processes than the full
  // query right.
  win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  wchar_t buffer[kImageUnits];
  // Goes in as the buffer's capacity and comes back as the length without the null.
  DWORD size = kImageUnits;
  if (!QueryFullProcessImageNameW(process.get(), 0, buffer, &size)) return std::nullopt;
  return win32::narrow(std::wstring_view(buffer, size));
}

std::string WindowsDesktop::title(sys::Window w) { return windowText(handle(w)); }
bool WindowsDesktop::visible(sys::Window w) { return IsWindowVisible(handle(w)); }
bool WindowsDesktop::minimized(sys::Window w) { return IsIconic(handle(w)); }
std::optional<sys::Frame> WindowsDesktop::frame(sys::Window w) { return frameOf(handle(w)); }

sys::WindowDpi WindowsDesktop::dpi(sys::Window w) {
  static const auto forWindow = lookUp<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  static const auto contextOf = lookUp<GetWindowDpiAwarenessContextFn>(L"user32.dll", "GetWindowDpiAwarenessContext");
  static const auto awarenessOf =
      lookUp<GetAwarenessFromDpiAwarenessContextFn>(L"user32.dll", "GetAwarenessFromDpiAwarenessContext");
  static const auto forMonitor = lookUp<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  HWND window = handle(w);
  sys::WindowDpi dpi;
  if (forWindow != nullptr) dpi.window = forWindow(window);
  if (contextOf != nullptr && awarenessOf != nullptr) {
    switch (awarenessOf(contextOf(window))) {
      case kUnaware:
        dpi.awareness = sys::DpiAwareness::unaware;
        break;
      case kSystemAware:
        dpi.awareness = sys::DpiAwareness::system;
        break;
      case kPerMonitorAware:
        dpi.awareness = sys::DpiAwareness::perMonitor;
        break;
      default:
        break;
    }
  }
  UINT x = 0, y = 0;
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  if (forMonitor != nullptr && monitor != nullptr && forMonitor(monitor, kEffectiveDpi, &x, &y) == S_OK) {
    dpi.monitor = x;
  }
  return dpi;
}

sys::Hook WindowsDesktop::hookProcess(uint32_t pid) {
  // The range also brings in events between destroy and rename that Watcher::onEvent() ignores.
  // Out-of-context events arrive through the message loop of the thread that set the hook, and
  // that same thread must remove it.
  return reinterpret_cast<sys::Hook>(
      SetWinEventHook(EVENT_OBJECT_DESTROY, EVENT_OBJECT_NAMECHANGE, nullptr, onEvent_, pid, 0, WINEVENT_OUTOFCONTEXT));
}

void WindowsDesktop::unhook(sys::Hook hook) { UnhookWinEvent(reinterpret_cast<HWINEVENTHOOK>(hook)); }

void WindowsDesktop::showButtonAt(int x, int y) {
  // The zero size is ignored because of SWP_NOSIZE; paint() gives the window its size.
  SetWindowPos(button_, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void WindowsDesktop::hideButton() { ShowWindow(button_, SW_HIDE); }

void WindowsDesktop::paintButton(bool hover, double scale) { paint(button_, hover, scale); }

void WindowsDesktop::trackLeave() {
  TRACKMOUSEEVENT track{
      .cbSize = sizeof(TRACKMOUSEEVENT), .dwFlags = TME_LEAVE, .hwndTrack = button_, .dwHoverTime = 0};
  TrackMouseEvent(&track);
}

FolderWatch::FolderWatch(const std::string& folder, HWND notify) : notify_(notify) {
  change_ = FindFirstChangeNotificationW(win32::wide(folder).c_str(), FALSE,
                                         FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
  if (change_ == INVALID_HANDLE_VALUE) return;
  if (!RegisterWaitForSingleObject(&wait_, change_, changed, this, INFINITE, WT_EXECUTEDEFAULT)) wait_ = nullptr;
}

FolderWatch::~FolderWatch() {
  // Waits for a callback that runs, so that none outlives the watch.
  if (wait_ != nullptr) UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
  if (change_ != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change_);
}

void CALLBACK FolderWatch::changed(void* self, BOOLEAN) {
  auto* watch = static_cast<FolderWatch*>(self);
  PostMessageW(watch->notify_, kFolderChangedMessage, 0, 0);
  FindNextChangeNotification(watch->change_);
}

void WindowsDesktop::watchFolder(const std::string& folder) {
  if (folder == watched_ && (folder.empty() || folderWatch_)) return;
  folderWatch_.reset();
  watched_ = folder;
  if (folder.empty()) return;
  auto watch = std::make_unique<FolderWatch>(folder, button_);
  // A folder that is not there yet comes as a new name in its parent.
  if (!watch->watching())
    watch = std::make_unique<FolderWatch>(pathToUtf8(pathFromUtf8(folder).parent_path()), button_);
  if (watch->watching()) folderWatch_ = std::move(watch);
}

}  // namespace kl::pill
