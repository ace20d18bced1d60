// One piece of what the button does on each switch to Mozaik, many times over in a
// process of its own, to tell which piece the button's memory grows with:
//   pieces.exe hook|process|place|jobs|find|list|log|paint|show|shown|all|leak COUNT
// ("jobs" is the button's look-up: a look for Mozaik and a listing of its jobs; "find"
// is the look alone and "list" the listing alone; "shown" paints the button while
// it is shown, as a switch to Mozaik does)
// "leak" keeps 1 KiB each time, to show that the figure sees growth of that size.
// Prints the process's working set at the start and after each quarter of the count.
#include <windows.h>

#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/log.h"
#include "pill/watcher.h"
#include "pill/win32/desktop.h"
#include "pill/win32/paint.h"

namespace {

long workingSetKiB() {
  PROCESS_MEMORY_COUNTERS counters{.cb = sizeof(PROCESS_MEMORY_COUNTERS)};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.WorkingSetSize / 1024);
}

double cpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1;
  auto ticks = [](FILETIME t) { return static_cast<double>(uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime); };
  return (ticks(kernel) + ticks(user)) / 10000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view piece = argv[1];
  const long count = std::stol(argv[2]);
  const bool all = piece == "all";

  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = module;
  cls.lpszClassName = L"KerfloomBenchPieces";
  RegisterClassW(&cls);
  HWND button = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE, cls.lpszClassName,
                                L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, module, nullptr);
  if (button == nullptr) return 1;
  const DWORD pid = GetCurrentProcessId();
  auto onEvent = [](HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {};
  kl::mozaik::Finder finder(kl::mozaik::thisPC());
  const kl::pill::JobList jobs = [&finder] { return kl::pill::installedJobs(finder); };
  const auto installed = finder.Find();
  kl::pill::WindowsDesktop desktop(button, nullptr);

  std::printf("%s start: working set %ld KiB\n", argv[1], workingSetKiB());
  const double cpuStart = cpuMs();
  for (long i = 1; i <= count; ++i) {
    if (all || piece == "hook") {
      HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_DESTROY, EVENT_OBJECT_NAMECHANGE, nullptr, onEvent, pid, 0,
                                           WINEVENT_OUTOFCONTEXT);
      UnhookWinEvent(hook);
    }
    if (all || piece == "jobs") {
      (void)kl::pill::jobInTitle("Mozaik 7 - Smith (Job:Smith Kitchen)", jobs);
    }
    if (all || piece == "process") (void)desktop.processOf(reinterpret_cast<kl::sys::Window>(button));
    if (all || piece == "place") {
      const auto self = reinterpret_cast<kl::sys::Window>(button);
      (void)desktop.title(self);
      (void)desktop.frame(self);
      (void)desktop.dpi(self);
    }
    if (piece == "find") (void)finder.Find();
    if (piece == "list" && installed) (void)installed->Jobs();
    if (all || piece == "log") kl::config::Log("Mozaik window {}: job {}", i, "Smith Kitchen");
    if (all || piece == "paint") kl::pill::paint(button, false, 1.0);
    if (all || piece == "show" || piece == "shown") {
      SetWindowPos(button, HWND_TOPMOST, 100 + static_cast<int>(i % 2) * 40, 80, 0, 0,
                   SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
      if (piece == "shown") kl::pill::paint(button, false, 1.0);
      ShowWindow(button, SW_HIDE);
    }
    if (piece == "leak") static_cast<void>(new char[1024]{1});
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (i % (count / 4 > 0 ? count / 4 : 1) == 0)
      std::printf("%s after %ld: working set %ld KiB, CPU %.3f ms each\n", argv[1], i, workingSetKiB(),
                  (cpuMs() - cpuStart) / static_cast<double>(i));
  }
  std::fflush(stdout);
  return 0;
}
