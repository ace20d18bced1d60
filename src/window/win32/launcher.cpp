/*
 * Starts the browser with one pipe in each direction and hands back an object that talks to it,
 * waits for it and ends it. start makes both pipes, lets the child inherit the browser's two ends
 * and moves the other two into a Win32Pipe inside a Win32Process. From then on wait does the main
 * work: it notices the end of the process, answers wake and runs the thread's window messages. The
 * WindowKeeper that decorate makes lives on those messages, so decorate and wait belong on the
 * same thread.
 */
#include "window/win32/launcher.h"

#include <windows.h>

#include <shellscalingapi.h>

#include <array>
#include <cstring>
#include <optional>

#include "base/command_line.h"
#include "base/env.h"
#include "base/handle_win32.h"
#include "base/system_error.h"
#include "base/text.h"
#include "sys/win32/inherited_handles.h"
#include "sys/win32/wide.h"
#include "window/find_browser.h"
#include "window/win32/window_keeper.h"

namespace kl::window {
namespace {

using win32::Handle;

class Win32Pipe final : public Pipe {
 public:
  Win32Pipe(Handle toBrowser, Handle fromBrowser) : to_(std::move(toBrowser)), from_(std::move(fromBrowser)) {}

  Result<> write(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      // WriteFile counts in a DWORD, so a larger buffer goes out in pieces of at most 1 GiB.
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
      if (!WriteFile(to_.get(), bytes.data(), chunk, &written, nullptr)) {
        return fail(wrap(lastSystemError(), "write to the browser"));
      }
      // Advances by what was taken, not by what was offered, so a partial write goes on from the
      // right byte.
      bytes.remove_prefix(written);
    }
    return {};
  }

  Result<size_t> read(std::span<char> into) override {
    DWORD got = 0;
    if (!ReadFile(from_.get(), into.data(), static_cast<DWORD>(into.size()), &got, nullptr)) {
      DWORD code = GetLastError();
      // The browser has closed its end: 0 bytes tells the caller so, apart from a read that
      // failed.
      if (code == ERROR_BROKEN_PIPE) return 0;
      return fail(wrap(lastSystemError(), "read from the browser"));
    }
    return static_cast<size_t>(got);
  }

 private:
  Handle to_;
  Handle from_;
};

class Win32Process final : public BrowserProcess {
 public:
  Win32Process(Handle process, DWORD id, Handle wakeEvent, Win32Pipe pipe)
      : process_(std::move(process)), id_(id), wake_(std::move(wakeEvent)), pipe_(std::move(pipe)) {}

  ~Win32Process() override {
    keeper_.reset();
    if (!ended_) {
      kill();
      // TerminateProcess returns before the process has gone, hence the wait.
      WaitForSingleObject(process_.get(), INFINITE);
    }
  }

  Pipe& pipe() override { return pipe_; }

  // True means the process has ended. False covers a wake, the time running out and a failed wait
  // alike, so the caller has to look for itself why it came back.
  bool wait(std::chrono::milliseconds timeout) override {
    if (ended_) return true;
    // The lowest signalled index is reported, so with the process first an end that coincides with
    // a wake is seen as an end.
    HANDLE handles[2] = {process_.get(), wake_.get()};
    ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    for (;;) {
      ULONGLONG now = GetTickCount64();
      // INFINITE is the largest DWORD; a long wait is capped one below it and so still ends.
      DWORD left = now >= until ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(until - now, INFINITE - 1));
      // MWMO_INPUTAVAILABLE also returns for messages already seen in the queue but not removed;
      // without it they could lie there until new input came.
      DWORD r = MsgWaitForMultipleObjectsEx(2, handles, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (r == WAIT_OBJECT_0) {
        ended_ = true;
        return true;
      }
      if (r != WAIT_OBJECT_0 + 2) return false;  // woken, the time is up, or the wait failed
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }

  // The event resets itself when a wait takes it, so a wake that comes before wait is called is
  // kept and ends that wait at once.
  void wake() override { SetEvent(wake_.get()); }

  void askToClose() override {
    if (ended_) return;
    EnumWindows(
        [](HWND window, LPARAM id) -> BOOL {
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          if (owner == static_cast<DWORD>(id) && IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
          return TRUE;
        },
        static_cast<LPARAM>(id_));
  }

  void kill() override {
    if (!ended_) TerminateProcess(process_.get(), 1);
  }

  // emplace destroys an earlier keeper before it makes the new one, which frees the thread's
  // single place for it.
  void decorate(const std::string&, int minWidth, int minHeight) override { keeper_.emplace(id_, minWidth, minHeight); }

 private:
  Handle process_;
  DWORD id_;
  Handle wake_;
  Win32Pipe pipe_;
  std::optional<WindowKeeper> keeper_;
  // Set by wait alone; an end that nobody has waited for leaves it false.
  bool ended_ = false;
};

// The C runtime of a child takes its descriptors from STARTUPINFO's reserved block:
// a count, a flag byte for each descriptor, then each descriptor's handle.
std::vector<BYTE> descriptorBlock(HANDLE fd3, HANDLE fd4) {
  constexpr BYTE kOpen = 0x01;
  constexpr BYTE kPipe = 0x08;
  const int count = 5;
  // With 8-byte handles this is 4 + 5 * (1 + 8) = 49 bytes: flags from offset 4, handles from
  // offset 9. That is not aligned for a HANDLE, so they are copied in with memcpy.
  std::vector<BYTE> block(sizeof(int) + count * (1 + sizeof(HANDLE)));
  std::memcpy(block.data(), &count, sizeof count);
  BYTE* flags = block.data() + sizeof(int);
  BYTE* handles = flags + count;
  for (int fd = 0; fd < count; ++fd) {
    HANDLE h = fd == 3 ? fd3 : fd == 4 ? fd4 : INVALID_HANDLE_VALUE;
    // A descriptor's number is its position in the block, so 0 to 2 need places too and are marked
    // as not open.
    flags[fd] = fd >= 3 ? kOpen | kPipe : 0;
    std::memcpy(handles + fd * sizeof(HANDLE), &h, sizeof h);
  }
  return block;
}

// The read end comes first, the write end second. Without security attributes neither can be
// inherited.
Result<std::pair<Handle, Handle>> makePipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return fail(wrap(lastSystemError(), "could not make a pipe"));
  return std::pair{Handle(read), Handle(write)};
}

}  // namespace

Result<std::string> Win32Launcher::find() {
  return findBrowser(registry_, BrowserSearch{
                                    [](std::string_view name) { return getEnv(name); },
                                    [](const std::string& path) {
                                      DWORD a = GetFileAttributesW(win32::wide(path).c_str());
                                      return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
                                    },
                                });
}

Result<std::unique_ptr<BrowserProcess>> Win32Launcher::start(const std::string& program,
                                                             const std::vector<std::string>& switches) {
  auto toBrowser = makePipe();
  if (!toBrowser) return fail(std::move(toBrowser.error()));
  auto fromBrowser = makePipe();
  if (!fromBrowser) return fail(std::move(fromBrowser.error()));
  Handle& browserReads = toBrowser->first;
  Handle& browserWrites = fromBrowser->second;
  // Only the browser's two ends may be inherited, and only by this child.
  if (!SetHandleInformation(browserReads.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
      !SetHandleInformation(browserWrites.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return fail(wrap(lastSystemError(), "could not hand the browser its pipe"));
  }
  auto inherited = win32::InheritedHandles::of(std::array{browserReads.get(), browserWrites.get()});
  if (!inherited) return fail(std::move(inherited.error()));

  // startup points into this block, so it has to live until CreateProcessW returns.
  std::vector<BYTE> block = descriptorBlock(browserReads.get(), browserWrites.get());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nullptr;
  startup.StartupInfo.hStdOutput = nullptr;
  startup.StartupInfo.hStdError = nullptr;
  startup.StartupInfo.cbReserved2 = static_cast<WORD>(block.size());
  startup.StartupInfo.lpReserved2 = block.data();
  startup.lpAttributeList = inherited->attributes();

  std::wstring application = win32::wide(program);
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::wstring commandLine = win32::wide(windowsCommandLine(program, switches));
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                      &info)) {
    return fail(lastSystemError());
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  Handle wakeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!wakeEvent) {
    // The error is taken before TerminateProcess can replace it. The child already runs and no
    // Win32Process owns it yet, so it is ended here.
    Error e = lastSystemError();
    TerminateProcess(process.get(), 1);
    return fail(std::move(e));
  }
  // The browser's own ends stay behind and close on return. If this program kept the write end
  // open, read would not see a broken pipe when the browser goes.
  return std::make_unique<Win32Process>(std::move(process), info.dwProcessId, std::move(wakeEvent),
                                        Win32Pipe(std::move(toBrowser->second), std::move(fromBrowser->first)));
}

bool Win32Launcher::profileHeld(const std::filesystem::path& folder) {
  // A running browser keeps its profile's lock file open for itself alone.
  Handle lock(CreateFileW((folder / L"lockfile").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  // A missing lock file gives a different error and so counts as not held.
  return !lock && GetLastError() == ERROR_SHARING_VIOLATION;
}

Placement Win32Launcher::centre(int width, int height) {
  POINT pointer{};
  GetCursorPos(&pointer);
  HMONITOR monitor = MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return {};
  UINT dpiX = USER_DEFAULT_SCREEN_DPI;
  UINT dpiY = USER_DEFAULT_SCREEN_DPI;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0 || dpiY == 0) {
    dpiX = dpiY = USER_DEFAULT_SCREEN_DPI;
  }
  // The browser takes its window's place and size in 96 DPI units and scales them.
  // A work area smaller than the window still shows its top-left corner and caption.
  const RECT& work = info.rcWork;
  // At 144 DPI, 480 by 760 becomes 720 by 1140. In a work area of 2560 by 1400 from 0,0 the corner
  // falls on 920,130, which goes back as 613,87 in 96 DPI units.
  int outerWidth = MulDiv(width, static_cast<int>(dpiX), USER_DEFAULT_SCREEN_DPI);
  int outerHeight = MulDiv(height, static_cast<int>(dpiY), USER_DEFAULT_SCREEN_DPI);
  LONG x = std::max<LONG>(work.left, work.left + (work.right - work.left - outerWidth) / 2);
  LONG y = std::max<LONG>(work.top, work.top + (work.bottom - work.top - outerHeight) / 2);
  return Placement{MulDiv(x, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpiX)),
                   MulDiv(y, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpiY))};
}

}  // namespace kl::window
