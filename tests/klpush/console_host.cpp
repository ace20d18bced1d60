// Stands in for a Command Prompt that a user types a command into: a console of its
// own, and the program started from it as Windows starts a windowed program there,
// with no standard handles (Wine would hand it the terminal's). Writes what the
// console shows to its own standard output and ends with the program's status.
//   console-host PROGRAM [ARGS...]
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/handle_win32.h"
#include "sys/win32/wide.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 2; argv != nullptr && i < count; ++i) args.push_back(kl::win32::narrow(argv[i]));
  std::string program = count > 1 ? kl::win32::narrow(argv[1]) : "";
  LocalFree(argv);
  FreeConsole();  // one that Wine lent, which is not this program's own
  if (program.empty() || !AllocConsole()) return 100;
  SetStdHandle(STD_OUTPUT_HANDLE, report);

  kl::win32::Handle screen(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION info{};
  std::wstring command = kl::win32::wide(kl::windowsCommandLine(program, args));
  if (!screen ||
      !CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info)) {
    return 101;
  }
  kl::win32::Handle process(info.hProcess), thread(info.hThread);
  WaitForSingleObject(process.get(), 30000);
  DWORD status = 102;
  GetExitCodeProcess(process.get(), &status);

  CONSOLE_SCREEN_BUFFER_INFO buffer{};
  GetConsoleScreenBufferInfo(screen.get(), &buffer);
  std::string text;
  for (SHORT row = 0; row <= buffer.dwCursorPosition.Y; ++row) {
    std::wstring line(buffer.dwSize.X, L' ');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(screen.get(), line.data(), static_cast<DWORD>(line.size()), COORD{0, row}, &got);
    line.resize(line.find_last_not_of(L' ') + 1);
    text += kl::win32::narrow(line) + "\n";
  }
  DWORD written = 0;
  WriteFile(report, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return static_cast<int>(status);
}
