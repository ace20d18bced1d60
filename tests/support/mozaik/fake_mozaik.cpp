// A stand-in for Mozaik's main window, for the tests of the button laid on it:
//   Mozaik.exe <title> <left> <top> <width> <height>
// It raises the window events that Windows would raise for it (Wine raises none
// across processes), and answers one line per command read from standard input:
//   move L T W H | title TEXT | minimize | restore | front | quit  ->  "ok"
//   rect                    ->  "L T R B" of its own window
//   button                  ->  "shown L T R B", "hidden" or "none" for the button window
//   foreground              ->  "mine" or "other"
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <iostream>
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

std::string answer(const std::string& line) {
  std::string command = line.substr(0, line.find(' '));
  std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
  if (command == "move") {
    int l = 0, t = 0, w = 0, h = 0;
    if (std::sscanf(rest.c_str(), "%d %d %d %d", &l, &t, &w, &h) != 4) return "bad move";
    SetWindowPos(window, nullptr, l, t, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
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
  } else if (command == "foreground") {
    return GetForegroundWindow() == window ? "mine" : "other";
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
