// The smallest Windows program with a window and a message loop, to measure the
// button process against. With --hooks it also keeps the button's window hooks and
// nothing else: the three global hooks, and a hook on the Mozaik process in front,
// set when Mozaik comes to the front and removed when another program does. Under
// the same switches it tells the memory Wine spends on the events from what the
// button's own work takes. With --button it also shows a layered window of the
// button's size and place, drawn once, on Mozaik (drawn again each time it shows
// again) and hides it on another program, as the button does: what Wine spends on
// showing and hiding it.
#include <windows.h>

#include <string_view>
#include <unordered_map>

namespace {

HWINEVENTHOOK hostHook = nullptr;
DWORD hostPID = 0;
HWND button = nullptr;
HDC picture = nullptr;
bool shown = false;
std::unordered_map<DWORD, bool> mozaikPIDs;

bool isMozaik(DWORD pid) {
  if (auto cached = mozaikPIDs.find(pid); cached != mozaikPIDs.end()) return cached->second;
  bool mozaik = false;
  if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
    wchar_t name[1024];
    DWORD size = 1024;
    if (QueryFullProcessImageNameW(process, 0, name, &size)) {
      std::wstring_view path(name, size);
      mozaik = path.substr(path.find_last_of(L"\\/") + 1) == L"Mozaik.exe";
    }
    CloseHandle(process);
  }
  return mozaikPIDs[pid] = mozaik;
}

void unhookHost() {
  if (hostHook != nullptr) UnhookWinEvent(hostHook);
  hostHook = nullptr;
}

void CALLBACK onEvent(HWINEVENTHOOK, DWORD event, HWND, LONG, LONG, DWORD, DWORD) {
  if (event >= EVENT_OBJECT_DESTROY && button == nullptr) return;
  DWORD pid = 0;
  HWND front = GetForegroundWindow();
  if (front != nullptr) GetWindowThreadProcessId(front, &pid);
  if (pid == 0 || !isMozaik(pid)) {
    unhookHost();
    if (button != nullptr && shown) ShowWindow(button, SW_HIDE);
    shown = false;
    return;
  }
  if (pid != hostPID || hostHook == nullptr) {
    unhookHost();
    hostHook =
        SetWinEventHook(EVENT_OBJECT_DESTROY, EVENT_OBJECT_NAMECHANGE, nullptr, onEvent, pid, 0, WINEVENT_OUTOFCONTEXT);
    hostPID = pid;
  }
  RECT frame{};
  if (button == nullptr || !GetWindowRect(front, &frame)) return;
  // Where the button goes at 96 DPI, drawn again only when it was hidden.
  SetWindowPos(button, HWND_TOPMOST, frame.right - 70, frame.top + 52, 0, 0,
               SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  if (!shown) {
    SIZE size{66, 48};
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(button, nullptr, nullptr, &size, picture, &origin, 0, &blend, ULW_ALPHA);
    shown = true;
  }
}

// A memory context holding a 66 × 48 picture of half-transparent green.
HDC drawPicture() {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof info.bmiHeader, 66, -48, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dc == nullptr || bitmap == nullptr || bits == nullptr) return nullptr;
  auto* pixels = static_cast<DWORD*>(bits);
  for (int i = 0; i < 66 * 48; ++i) pixels[i] = 0x80002a00;
  SelectObject(dc, bitmap);
  return dc;
}

}  // namespace

int main(int argc, char** argv) {
  const bool withButton = argc > 1 && std::string_view(argv[1]) == "--button";
  const bool hooks = withButton || (argc > 1 && std::string_view(argv[1]) == "--hooks");
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = module;
  cls.lpszClassName = withButton ? L"KerfloomBenchButton" : hooks ? L"KerfloomBenchHooks" : L"KerfloomBenchWindow";
  RegisterClassW(&cls);
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, cls.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr,
                                nullptr, module, nullptr);
  if (window == nullptr) return 1;
  if (withButton) {
    WNDCLASSW pill{};
    pill.lpfnWndProc = DefWindowProcW;
    pill.hInstance = module;
    pill.lpszClassName = L"KerfloomBenchPill";
    RegisterClassW(&pill);
    button = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE, pill.lpszClassName,
                             L"", WS_POPUP, 0, 0, 66, 48, nullptr, nullptr, module, nullptr);
    picture = drawPicture();
    if (button == nullptr || picture == nullptr) return 1;
  }
  if (hooks) {
    for (DWORD event : {EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_MINIMIZESTART, EVENT_SYSTEM_MINIMIZEEND}) {
      SetWinEventHook(event, event, nullptr, onEvent, 0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    }
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
