#include "sys/win32/process.h"

#include "base/command_line.h"
#include "base/handle_win32.h"
#include "base/system_error.h"
#include "sys/win32/child.h"
#include "sys/win32/wide.h"

namespace kl::win32 {

Result<std::string> Processes::selfPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(lastSystemError());
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n is
    // complete. A path of 300 characters fills the first 260, and the next round has 520.
    if (n < buffer.size()) {
      buffer.resize(n);
      return narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

// Starts the program and gives its process handle.
Result<Handle> start(const std::string& program, const std::vector<std::string>& args, bool hidden) {
  std::wstring application = wide(program);
  // CreateProcessW may write into the command line, so it gets a mutable buffer.
  std::wstring commandLine = wide(windowsCommandLine(program, args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (hidden) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION info{};
  // SW_HIDE covers the program's first window, CREATE_NO_WINDOW the console of a console program.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (hidden ? CREATE_NO_WINDOW : 0);
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &startup, &info)) {
    return fail(lastSystemError());
  }
  // Owned only to be closed on return; the thread itself runs on.
  Handle thread(info.hThread);
  return Handle(info.hProcess);
}

}  // namespace

Result<> Processes::startDetached(const std::string& program, const std::vector<std::string>& args, bool hidden) {
  auto process = start(program, args, hidden);
  if (!process) return fail(std::move(process.error()));
  // The process handle closes here, which does not end the child.
  return {};
}

Result<std::unique_ptr<sys::Child>> Processes::startChild(const std::string& program,
                                                          const std::vector<std::string>& args) {
  auto process = start(program, args, false);
  if (!process) return fail(std::move(process.error()));
  return std::make_unique<Child>(std::move(*process));
}

}  // namespace kl::win32
