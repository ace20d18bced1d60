// The smallest Windows program with a window and a message loop, to measure the
// button process against. With --hooks it also keeps the button's window hooks and
// nothing else: the three global hooks, and a hook on the Mozaik process in front,
// set when Mozaik comes to the front and removed when another program does. Under
// the same switches it tells the memory Wine spends on the events from what the
// button's own work takes.
#include <windows.h>

#include <string_view>
#include <unordered_map>

namespace {

HWINEVENTHOOK hostHook = nullptr;
DWORD hostPID = 0;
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
  if (event >= EVENT_OBJECT_DESTROY) return;
  DWORD pid = 0;
  if (HWND front = GetForegroundWindow()) GetWindowThreadProcessId(front, &pid);
  if (pid == 0 || !isMozaik(pid)) {
    unhookHost();
    return;
  }
  if (pid != hostPID || hostHook == nullptr) {
    unhookHost();
    hostHook =
        SetWinEventHook(EVENT_OBJECT_DESTROY, EVENT_OBJECT_NAMECHANGE, nullptr, onEvent, pid, 0, WINEVENT_OUTOFCONTEXT);
    hostPID = pid;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool hooks = argc > 1 && std::string_view(argv[1]) == "--hooks";
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = module;
  cls.lpszClassName = hooks ? L"KerfloomBenchHooks" : L"KerfloomBenchWindow";
  RegisterClassW(&cls);
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, cls.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr,
                                nullptr, module, nullptr);
  if (window == nullptr) return 1;
  if (hooks) {
    for (DWORD event : {EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_MINIMIZESTART, EVENT_SYSTEM_MINIMIZEEND}) {
      SetWinEventHook(event, event, nullptr, onEvent, 0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    }
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
