#include "pill/win32/desktop.h"

#include "base/handle_win32.h"
#include "pill/win32/paint.h"
#include "sys/win32/wide.h"

namespace kl::pill {
namespace {

constexpr int kTitleUnits = 512;
constexpr DWORD kImageUnits = 1024;
constexpr DWORD kExtendedFrameBounds = 9;  // DWMWA_EXTENDED_FRAME_BOUNDS

HWND handle(sys::Window w) { return reinterpret_cast<HWND>(w); }

// A function of a system library that older Windows releases may lack; null then.
template <class Function>
Function lookUp(const wchar_t* library, const char* name) {
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) module = LoadLibraryW(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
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
  if (getAttribute == nullptr || getAttribute(window, kExtendedFrameBounds, &r, sizeof r) != S_OK) {
    if (!GetWindowRect(window, &r)) return std::nullopt;
  }
  return sys::Frame{r.left, r.top, r.right, r.bottom};
}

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
  win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  wchar_t buffer[kImageUnits];
  DWORD size = kImageUnits;
  if (!QueryFullProcessImageNameW(process.get(), 0, buffer, &size)) return std::nullopt;
  return win32::narrow(std::wstring_view(buffer, size));
}

std::string WindowsDesktop::title(sys::Window w) { return windowText(handle(w)); }
bool WindowsDesktop::visible(sys::Window w) { return IsWindowVisible(handle(w)); }
bool WindowsDesktop::minimized(sys::Window w) { return IsIconic(handle(w)); }
std::optional<sys::Frame> WindowsDesktop::frame(sys::Window w) { return frameOf(handle(w)); }

unsigned WindowsDesktop::dpi(sys::Window w) {
  static const auto get = lookUp<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  return get == nullptr ? 0 : get(handle(w));
}

sys::Hook WindowsDesktop::hookProcess(uint32_t pid) {
  return reinterpret_cast<sys::Hook>(
      SetWinEventHook(EVENT_OBJECT_DESTROY, EVENT_OBJECT_NAMECHANGE, nullptr, onEvent_, pid, 0, WINEVENT_OUTOFCONTEXT));
}

void WindowsDesktop::unhook(sys::Hook hook) { UnhookWinEvent(reinterpret_cast<HWINEVENTHOOK>(hook)); }

void WindowsDesktop::showButtonAt(int x, int y) {
  SetWindowPos(button_, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void WindowsDesktop::hideButton() { ShowWindow(button_, SW_HIDE); }

void WindowsDesktop::paintButton(bool hover, double scale) { paint(button_, hover, scale); }

void WindowsDesktop::trackLeave() {
  TRACKMOUSEEVENT track{
      .cbSize = sizeof(TRACKMOUSEEVENT), .dwFlags = TME_LEAVE, .hwndTrack = button_, .dwHoverTime = 0};
  TrackMouseEvent(&track);
}

}  // namespace kl::pill
