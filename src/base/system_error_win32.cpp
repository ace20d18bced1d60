#include <windows.h>

#include <fmt/format.h>

#include "base/handle_win32.h"
#include "base/system_error.h"
#include "base/text.h"

namespace kl {

Error systemError(uint32_t code) {
  wchar_t* buffer = nullptr;
  // The system allocates the message itself and writes its address into `buffer`, so the argument
  // is the pointer's own address in disguise.
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Takes over the buffer before any step that could throw.
  win32::LocalMemory<wchar_t*> owned(buffer);
  std::string text;
  if (length != 0 && buffer != nullptr) {
    text = std::string(trimSpace(toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length))));
  }
  // A code without a message still gets a text, such as "Windows error 99999".
  if (text.empty()) text = fmt::format("Windows error {}", code);
  // The system's sentences end in a full stop; ours follow after a colon.
  if (text.ends_with('.')) text.pop_back();
  return Error(std::move(text)).withPayload(SystemError{code});
}

Error lastSystemError() { return systemError(GetLastError()); }

bool isNotFound(const Error& e) {
  const SystemError* s = e.find<SystemError>();
  return s != nullptr && (s->code == ERROR_FILE_NOT_FOUND || s->code == ERROR_PATH_NOT_FOUND);
}

}  // namespace kl
