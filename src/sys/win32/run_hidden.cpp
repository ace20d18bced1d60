#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cwchar>
#include <vector>

#include "base/command_line.h"
#include "base/handle_win32.h"
#include "base/secure.h"
#include "base/system_error.h"
#include "sys/win32/inherited_handles.h"
#include "sys/win32/process.h"
#include "sys/win32/wide.h"

namespace kl::win32 {
namespace {

// How often the context is looked at while the child runs.
constexpr DWORD kPollMs = 50;

// One pipe for both of the child's output streams, so what it writes arrives in
// order: the read end overlapped (ours), the write end inheritable (the child's).
struct OutputPipe {
  Handle read;
  Handle write;
};

Result<OutputPipe> outputPipe() {
  auto suffix = randomHex(16);
  if (!suffix) return fail(std::move(suffix.error()));
  std::wstring name = wide("\\\\.\\pipe\\kerfloom-push-output-" + *suffix);
  OutputPipe pipe;
  pipe.read =
      Handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr));
  if (!pipe.read) return fail(lastSystemError());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  pipe.write = Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!pipe.write) return fail(lastSystemError());
  return pipe;
}

// Reads the pipe as data comes; stops at its end or when told to.
class Reader {
 public:
  explicit Reader(HANDLE pipe) : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    if (pending_) {
      CancelIoEx(pipe_, &overlapped_);
      DWORD n = 0;
      GetOverlappedResult(pipe_, &overlapped_, &n, TRUE);
    }
  }

  HANDLE event() const { return event_.get(); }
  bool ended() const { return ended_; }
  std::string& text() { return text_; }

  // Takes what a finished read brought and starts the next one.
  void pump() {
    for (;;) {
      if (pending_) {
        DWORD n = 0;
        if (!GetOverlappedResult(pipe_, &overlapped_, &n, FALSE)) {
          if (GetLastError() == ERROR_IO_INCOMPLETE) return;
          pending_ = false;
          ended_ = true;  // broken pipe: every writer has gone
          return;
        }
        pending_ = false;
        text_.append(buffer_, n);
      }
      if (ended_) return;
      overlapped_ = OVERLAPPED{};
      overlapped_.hEvent = event_.get();
      ResetEvent(event_.get());
      DWORD n = 0;
      if (ReadFile(pipe_, buffer_, sizeof buffer_, &n, &overlapped_)) {
        text_.append(buffer_, n);
        continue;
      }
      if (GetLastError() != ERROR_IO_PENDING) {
        ended_ = true;
        return;
      }
      pending_ = true;
    }
  }

 private:
  HANDLE pipe_;
  Handle event_;
  OVERLAPPED overlapped_{};
  char buffer_[4096];
  bool pending_ = false;
  bool ended_ = false;
  std::string text_;
};

// This program's environment block with `extra` set on top (names compared as Windows
// compares them), or empty text when there is nothing to add.
std::wstring environmentWith(const sys::Processes::Environment& extra) {
  if (extra.empty()) return {};
  std::vector<std::wstring> entries;
  if (LPWCH own = GetEnvironmentStringsW()) {
    for (const wchar_t* p = own; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(own);
  }
  for (const auto& [name, value] : extra) {
    std::string prefix = name + "=";
    std::erase_if(entries, [&](const std::wstring& entry) {
      // Entries that begin with '=' are the per-drive folders, never a variable.
      return !entry.empty() && entry[0] != L'=' && equalFold(narrow(entry).substr(0, prefix.size()), prefix);
    });
    entries.push_back(wide(prefix + value));
  }
  // Windows keeps the block in the order of the names in capitals.
  std::ranges::stable_sort(entries, {}, [](const std::wstring& entry) { return toUpper(narrow(entry)); });
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

DWORD untilDeadline(const Context& ctx) {
  auto deadline = ctx.deadline();
  if (!deadline) return kPollMs;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, kPollMs));
}

}  // namespace

Result<std::string> Processes::runHidden(const Context& ctx, const std::string& program,
                                         const std::vector<std::string>& args, const Environment& extra) {
  if (auto err = ctx.err()) return fail(std::move(*err));
  auto pipe = outputPipe();
  if (!pipe) return fail(wrap(std::move(pipe.error()), "could not start {}", program));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle input(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!input) return fail(wrap(lastSystemError(), "could not start {}", program));

  // Only the two handles meant for the child are inherited by it.
  auto inherited = InheritedHandles::of(std::array{input.get(), pipe->write.get()});
  if (!inherited) return fail(wrap(std::move(inherited.error()), "could not start {}", program));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = pipe->write.get();
  startup.StartupInfo.hStdError = pipe->write.get();
  startup.lpAttributeList = inherited->attributes();
  std::wstring application = wide(program);
  std::wstring commandLine = wide(windowsCommandLine(program, args));
  std::wstring environment = environmentWith(extra);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                      environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo, &info)) {
    return fail(wrap(lastSystemError(), "could not start {}", program));
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // Ours closed, the pipe ends when the child (and whatever it handed its output to) is done.
  pipe->write.reset();
  input.reset();

  Reader reader(pipe->read.get());
  reader.pump();
  bool exited = false;
  while (!exited) {
    if (ctx.done()) {
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
      return fail(wrap(*ctx.err(), "{} was stopped", program));
    }
    HANDLE waits[] = {process.get(), reader.event()};
    DWORD count = reader.ended() ? 1 : 2;
    DWORD woke = WaitForMultipleObjects(count, waits, FALSE, untilDeadline(ctx));
    if (woke == WAIT_OBJECT_0) exited = true;
    if (woke == WAIT_OBJECT_0 + 1) reader.pump();
    if (woke == WAIT_FAILED) return fail(wrap(lastSystemError(), "could not wait for {}", program));
  }
  // What the child wrote before it ended is in the pipe already; a program that it
  // started may hold the pipe open, so no more than that is waited for.
  constexpr DWORD kDrainMs = 20;
  do {
    reader.pump();
  } while (!reader.ended() && WaitForSingleObject(reader.event(), kDrainMs) == WAIT_OBJECT_0);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return fail(wrap(lastSystemError(), "could not wait for {}", program));
  if (code != 0) return fail("{} ended with exit code {}", program, code);
  return std::move(reader.text());
}

}  // namespace kl::win32
