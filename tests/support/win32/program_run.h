#pragma once

// Runs a Windows program as Windows starts it and watches it end: its exit status,
// what it wrote, and the "Push to Kerfloom" box it showed, which is dismissed with OK.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/command_line.h"
#include "base/file.h"
#include "base/handle_win32.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "sys/win32/wide.h"

namespace kl::test {

// The "Push to Kerfloom" message box of the process `pid` (0: of any process), if one is
// showing: its text, after pressing OK. Other tests' programs may show boxes of the same
// title on the same desktop.
inline std::optional<std::string> dismissBox(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND box = nullptr;
  } search{pid};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t className[16] = {}, title[64] = {};
        GetClassNameW(window, className, 16);
        GetWindowTextW(window, title, 64);
        if ((s->pid != 0 && owner != s->pid) || std::wstring_view(className) != L"#32770" ||
            std::wstring_view(title) != L"Push to Kerfloom") {
          return TRUE;
        }
        s->box = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  HWND box = search.box;
  if (box == nullptr) return std::nullopt;
  wchar_t text[2048] = {};
  // A box that is still being made has no text yet; it is looked at again next time.
  if (GetDlgItemTextW(box, 0xFFFF, text, 2048) == 0) return std::nullopt;
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return win32::narrow(text);
}

struct Outcome {
  DWORD status = 0;
  std::string out;
  std::string err;
  std::optional<std::string> box;  // the text of the message box it showed
};

inline win32::Handle inheritableFile(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return win32::Handle(
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

inline Outcome runProgram(const std::string& program, const std::vector<std::string>& args) {
  using namespace std::chrono_literals;
  TempDir outputs;
  Outcome result;
  {
    win32::Handle out = inheritableFile(outputs.path() / "out");
    win32::Handle err = inheritableFile(outputs.path() / "err");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION info{};
    std::wstring line = win32::wide(windowsCommandLine(program, args));
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
      ADD_FAILURE() << "could not start " << program;
      return result;
    }
    win32::Handle process(info.hProcess);
    win32::Handle thread(info.hThread);
    auto until = std::chrono::steady_clock::now() + 30s;
    while (WaitForSingleObject(process.get(), 50) == WAIT_TIMEOUT) {
      if (auto text = dismissBox(info.dwProcessId)) result.box = text;
      if (std::chrono::steady_clock::now() > until) {
        TerminateProcess(process.get(), 99);
        ADD_FAILURE() << program << " did not end";
      }
    }
    GetExitCodeProcess(process.get(), &result.status);
  }
  result.out = readFile(outputs.path() / "out").value_or("");
  result.err = readFile(outputs.path() / "err").value_or("");
  return result;
}

// A program started and left running; it is ended, if it still runs, when the owner goes.
class RunningProgram {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // `environment`: variables the program gets on top of this process's own; `output`,
  // when given, the file that gets what it writes to standard output.
  RunningProgram(const std::string& program, const std::vector<std::string>& args, const Environment& environment = {},
                 const std::filesystem::path& output = {}) {
    std::deque<ScopedEnv> set;
    for (const auto& [name, value] : environment) set.emplace_back(name, value);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    win32::Handle out;
    if (!output.empty()) {
      out = inheritableFile(output);
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdOutput = out.get();
    }
    PROCESS_INFORMATION info{};
    std::wstring line = win32::wide(windowsCommandLine(program, args));
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, out ? TRUE : FALSE, 0, nullptr, nullptr,
                               &startup, &info))
        << "could not start " << program;
    process_ = win32::Handle(info.hProcess);
    pid_ = info.dwProcessId;
    win32::Handle thread(info.hThread);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.get(), 99);
      WaitForSingleObject(process_.get(), 5000);
    }
  }

  // The exit status, or nothing while it still runs after `timeout`; a message box
  // shown meanwhile is dismissed and its text kept in `box`.
  std::optional<DWORD> wait(std::chrono::milliseconds timeout) {
    for (auto until = std::chrono::steady_clock::now() + timeout;;) {
      if (WaitForSingleObject(process_.get(), 50) == WAIT_OBJECT_0) {
        DWORD status = 0;
        GetExitCodeProcess(process_.get(), &status);
        return status;
      }
      if (auto text = dismissBox(pid_)) box = text;
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
    }
  }

  std::optional<std::string> box;

 private:
  win32::Handle process_;
  DWORD pid_ = 0;
};

}  // namespace kl::test
