#include "klpush/console.h"

#include <windows.h>

#include <string>

#include "base/handle_win32.h"
#include "base/text.h"

namespace kl::klpush {
namespace {

// A handle the starter gave: a file, a pipe or its own console. A windowed program
// started from a console without redirection gets none.
bool given(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN; }

void writeAll(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

// The console of the program that started this one (the Command Prompt a user typed
// the command into), as UTF-16 so that any name reads right whatever its code page.
void writeToParentConsole(std::string_view text) {
  // A second attach fails with ERROR_ACCESS_DENIED: the console is this process's already.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
  win32::Handle out(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  if (!out) return;
  std::u16string wide = toUtf16(text);
  const auto* at = reinterpret_cast<const wchar_t*>(wide.data());
  for (size_t left = wide.size(); left > 0;) {
    DWORD written = 0;
    if (!WriteConsoleW(out.get(), at, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
    at += written;
    left -= written;
  }
}

void writeTo(DWORD which, std::string_view text) {
  if (HANDLE h = GetStdHandle(which); given(h)) return writeAll(h, text);
  writeToParentConsole(text);
}

}  // namespace

void writeStdout(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }
void writeStderr(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

}  // namespace kl::klpush
