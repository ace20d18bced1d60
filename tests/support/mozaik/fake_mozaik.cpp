// A stand-in for Mozaik's main window, for the tests of the button laid on it:
//   Mozaik.exe <title> <left> <top> <width> <height>
// It raises the window events that Windows would raise for it (Wine raises none
// across processes), and answers one line per command read from standard input:
//   move L T W H | title TEXT | minimize | restore | front | quit  ->  "ok"
//   move-wait L T W H X Y   ->  moves as "move" does and waits for the button's corner to reach (X, Y):
//                               the microseconds that took, or "late"
//   rect                    ->  "L T R B" of its own window
//   button                  ->  "shown L T R B", "hidden" or "none" for the button window
//   foreground              ->  "mine", or "other" and the class of the window in front
//   switches N L T W H TITLE  ->  N times: brings the fake window of that title to the front and waits for the
//                               button to hide, then this one, moved to L+40·(i mod 2) T W H, and waits for the
//                               button on it at 96 DPI (when there is a button): the microseconds that took,
//                               or "late at I"
// and, for what a test must do to the button's process and the windows it starts:
//   close-button            ->  posts a close request to the button window: "ok" or "none"
//   kill-button CODE        ->  ends the button's process with that exit code: "ok" or "none"
//   stats CLASS             ->  "cpu_ms working_set private_bytes handles gdi_objects user_objects" of the
//                               process of the window of that class, or "none"
//   tray-menu               ->  right-clicks the tray icon (as its message): "shown" when a menu shows
//   menu-last               ->  chooses the last item of the menu that shows: "ok" or "none"
//   menu-up N               ->  chooses the Nth item from the end of the menu that shows: "ok" or "none"
//   children                ->  how many processes that the button started still run
//   dismiss                 ->  presses OK in the message boxes captioned "Push to Kerfloom" of the
//                               processes the button started: their count
#include <windows.h>

#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"

namespace {

HWND window = nullptr;
bool minimized = false;

std::wstring wide(std::string_view s) {
  std::u16string u = kl::toUtf16(s);
  return std::wstring(u.begin(), u.end());
}

void raise(DWORD event) { NotifyWinEvent(event, window, OBJID_WINDOW, CHILDID_SELF); }

LRESULT CALLBACK proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) raise(EVENT_SYSTEM_FOREGROUND);
      break;
    case WM_WINDOWPOSCHANGED:
      raise(EVENT_OBJECT_LOCATIONCHANGE);
      break;
    case WM_SIZE:
      if (wParam == SIZE_MINIMIZED && !minimized) {
        minimized = true;
        raise(EVENT_SYSTEM_MINIMIZESTART);
      } else if (wParam != SIZE_MINIMIZED && minimized) {
        minimized = false;
        raise(EVENT_SYSTEM_MINIMIZEEND);
      }
      break;
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(w, message, wParam, lParam);
      raise(EVENT_OBJECT_NAMECHANGE);
      return r;
    }
    case WM_DESTROY:
      raise(EVENT_OBJECT_DESTROY);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(w, message, wParam, lParam);
}

std::string rectText(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
         std::to_string(r.bottom);
}

DWORD buttonProcess() {
  DWORD pid = 0;
  if (HWND button = FindWindowW(L"KerfloomPushPill", nullptr)) GetWindowThreadProcessId(button, &pid);
  return pid;
}

// Waits until the button window is hidden, or shown with its top-left corner at (x, y)
// when `shown`; false after 5 s. Without a button there is nothing to wait for.
bool awaitButton(HWND button, bool shown, int x, int y) {
  if (button == nullptr) return true;
  for (ULONGLONG end = GetTickCount64() + 5000; GetTickCount64() < end;) {
    RECT r{};
    if (IsWindowVisible(button) == shown && (!shown || (GetWindowRect(button, &r) && r.left == x && r.top == y)))
      return true;
  }
  return false;
}

// When the process began, in 100 ns steps; nothing when it cannot be asked.
std::optional<std::uint64_t> startTime(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  bool known = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (!known) return std::nullopt;
  return std::uint64_t{created.dwHighDateTime} << 32 | created.dwLowDateTime;
}

// The processes that `parent` started and that still run. A process names its parent
// only by id, and ids are given out again (Wine does so after a few hundred starts): a
// process older than `parent`, such as the prefix's services.exe, was started by an
// earlier owner of that id.
std::set<DWORD> childrenOf(DWORD parent) {
  std::set<DWORD> children;
  std::optional<std::uint64_t> parentStart = parent == 0 ? std::nullopt : startTime(parent);
  if (!parentStart) return children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{.dwSize = sizeof(PROCESSENTRY32W)};
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != parent) continue;
    std::optional<std::uint64_t> start = startTime(entry.th32ProcessID);
    if (start && *start >= *parentStart) children.insert(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return children;
}

// Presses OK in the message boxes of the processes that `parent` started, and in no
// other program's.
int dismissBoxesOfChildrenOf(DWORD parent) {
  std::set<DWORD> children = childrenOf(parent);
  std::vector<HWND> boxes;
  for (HWND box = nullptr; (box = FindWindowExW(nullptr, box, L"#32770", L"Push to Kerfloom")) != nullptr;) {
    DWORD pid = 0;
    GetWindowThreadProcessId(box, &pid);
    if (children.contains(pid)) boxes.push_back(box);
  }
  for (HWND box : boxes) {
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(20);
  }
  return static_cast<int>(boxes.size());
}

std::string answer(const std::string& line) {
  std::string command = line.substr(0, line.find(' '));
  std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
  if (command == "move") {
    int l = 0, t = 0, w = 0, h = 0;
    if (std::sscanf(rest.c_str(), "%d %d %d %d", &l, &t, &w, &h) != 4) return "bad move";
    SetWindowPos(window, nullptr, l, t, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (command == "move-wait") {
    int l = 0, t = 0, w = 0, h = 0, x = 0, y = 0;
    if (std::sscanf(rest.c_str(), "%d %d %d %d %d %d", &l, &t, &w, &h, &x, &y) != 6) return "bad move-wait";
    // The button, or the bench's program that shows a window as the button does.
    HWND button = FindWindowW(L"KerfloomPushPill", nullptr);
    if (button == nullptr) button = FindWindowW(L"KerfloomBenchPill", nullptr);
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    SetWindowPos(window, nullptr, l, t, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    for (;;) {
      RECT r{};
      GetWindowRect(button, &r);
      QueryPerformanceCounter(&now);
      long long us = (now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
      if (r.left == x && r.top == y) return std::to_string(us);
      if (us > 5000000) return "late";
    }
  } else if (command == "switches") {
    int n = 0, l = 0, t = 0, w = 0, h = 0, taken = 0;
    if (std::sscanf(rest.c_str(), "%d %d %d %d %d %n", &n, &l, &t, &w, &h, &taken) != 5) return "bad switches";
    HWND other = FindWindowW(L"FakeMozaik", wide(rest.substr(taken)).c_str());
    if (other == nullptr) return "no window " + rest.substr(taken);
    // The button, or the bench's program that shows a window as the button does.
    HWND button = FindWindowW(L"KerfloomPushPill", nullptr);
    if (button == nullptr) button = FindWindowW(L"KerfloomBenchPill", nullptr);
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < n; ++i) {
      // Told again once the change is made, as "front" does: the other program's own
      // event may come before it.
      SetForegroundWindow(other);
      NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, other, OBJID_WINDOW, CHILDID_SELF);
      if (!awaitButton(button, false, 0, 0))
        return "late at " + std::to_string(i) + " to hide, in front " +
               (GetForegroundWindow() == other ? "the other" : "another");
      const int left = l + (i % 2) * 40;
      SetForegroundWindow(window);
      raise(EVENT_SYSTEM_FOREGROUND);
      SetWindowPos(window, nullptr, left, t, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
      if (!awaitButton(button, true, left + w - 70, t + 52))
        return "late at " + std::to_string(i) + " to show, in front " +
               (GetForegroundWindow() == window ? "this" : "another") + ", button " +
               (IsWindowVisible(button) ? rectText(button) : "hidden");
    }
    QueryPerformanceCounter(&now);
    return std::to_string((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
  } else if (command == "title") {
    SetWindowTextW(window, wide(rest).c_str());
  } else if (command == "minimize") {
    ShowWindow(window, SW_MINIMIZE);
  } else if (command == "restore") {
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    raise(EVENT_SYSTEM_FOREGROUND);
  } else if (command == "front") {
    SetForegroundWindow(window);
    raise(EVENT_SYSTEM_FOREGROUND);
  } else if (command == "quit") {
    PostMessageW(window, WM_CLOSE, 0, 0);
  } else if (command == "rect") {
    return rectText(window);
  } else if (command == "button") {
    HWND button = FindWindowW(L"KerfloomPushPill", nullptr);
    if (button == nullptr) return "none";
    return IsWindowVisible(button) ? "shown " + rectText(button) : "hidden";
  } else if (command == "close-button") {
    HWND button = FindWindowW(L"KerfloomPushPill", nullptr);
    if (button == nullptr) return "none";
    PostMessageW(button, WM_CLOSE, 0, 0);
  } else if (command == "kill-button") {
    HWND button = FindWindowW(L"KerfloomPushPill", nullptr);
    DWORD pid = 0;
    if (button == nullptr || GetWindowThreadProcessId(button, &pid) == 0) return "none";
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return "none";
    TerminateProcess(process, static_cast<UINT>(std::atoi(rest.c_str())));
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  } else if (command == "stats") {
    HWND w = FindWindowW(wide(rest).c_str(), nullptr);
    DWORD pid = 0;
    if (w == nullptr || GetWindowThreadProcessId(w, &pid) == 0) return "none";
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr) return "none";
    FILETIME created, ended, kernel, user;
    GetProcessTimes(process, &created, &ended, &kernel, &user);
    auto ticks = [](FILETIME t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory);
    DWORD handles = 0;
    GetProcessHandleCount(process, &handles);
    std::string out = std::to_string((ticks(kernel) + ticks(user)) / 10000) + " " +
                      std::to_string(memory.WorkingSetSize) + " " + std::to_string(memory.PrivateUsage) + " " +
                      std::to_string(handles) + " " + std::to_string(GetGuiResources(process, GR_GDIOBJECTS)) + " " +
                      std::to_string(GetGuiResources(process, GR_USEROBJECTS));
    CloseHandle(process);
    return out;
  } else if (command == "tray-menu") {
    HWND tray = FindWindowW(L"KerfloomPushTray", nullptr);
    if (tray == nullptr) return "none";
    // What the notification area sends for a right click on the icon.
    PostMessageW(tray, 0x8001, 1, WM_RBUTTONUP);
    for (int i = 0; i < 150; ++i, Sleep(20)) {
      HWND menu = FindWindowW(L"#32768", nullptr);
      if (menu != nullptr && IsWindowVisible(menu)) return "shown";
    }
    return "none";
  } else if (command == "menu-last" || command == "menu-up") {
    int ups = command == "menu-last" ? 1 : std::atoi(rest.c_str());
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (menu == nullptr || ups < 1) return "none";
    // From no selection, up selects the last item and each further up the one before,
    // passing over separators; enter chooses it.
    for (int i = 0; i < ups; ++i) PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    return "ok";
  } else if (command == "children") {
    return std::to_string(childrenOf(buttonProcess()).size());
  } else if (command == "dismiss") {
    return std::to_string(dismissBoxesOfChildrenOf(buttonProcess()));
  } else if (command == "foreground") {
    HWND front = GetForegroundWindow();
    if (front == window) return "mine";
    wchar_t cls[64] = L"";
    if (front != nullptr) GetClassNameW(front, cls, 64);
    return "other " + kl::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(cls)));
  } else {
    return "unknown command";
  }
  return "ok";
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr || count != 6) {
    std::fputs("usage: Mozaik.exe TITLE LEFT TOP WIDTH HEIGHT\n", stderr);
    return 2;
  }
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = proc;
  cls.hInstance = module;
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = CreateSolidBrush(RGB(200, 200, 210));
  cls.lpszClassName = L"FakeMozaik";
  RegisterClassW(&cls);
  window = CreateWindowExW(0, L"FakeMozaik", argv[1], WS_OVERLAPPEDWINDOW, _wtoi(argv[2]), _wtoi(argv[3]),
                           _wtoi(argv[4]), _wtoi(argv[5]), nullptr, nullptr, module, nullptr);
  LocalFree(argv);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  raise(EVENT_SYSTEM_FOREGROUND);

  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string reply = answer(line);
      std::fputs((reply + "\n").c_str(), stdout);
      std::fflush(stdout);
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
  }).detach();

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
