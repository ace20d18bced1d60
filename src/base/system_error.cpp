/*
 * Turns system error codes into errors with readable text and keeps the number as payload.
 * isNotFound can thus judge by the code and not by the wording, which depends on the system's
 * language.
 */
#include "base/system_error.h"

#include <fmt/format.h>

#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

namespace kl {

Error systemError(uint32_t code) {
#ifdef _WIN32
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
  // the cast of a pointer to the pointer; LocalFree must release it. IGNORE_INSERTS leaves marks
  // such as %1 in place, as no arguments are given.
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) {
    text = std::string(trimSpace(toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length))));
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = fmt::format("Windows error {}", code);
  // The system's sentences end in a full stop; ours follow after a colon.
  if (text.ends_with('.')) text.pop_back();
#else
  std::string text = std::strerror(static_cast<int>(code));
#endif
  return Error(std::move(text)).withPayload(SystemError{code});
}

Error lastSystemError() {
#ifdef _WIN32
  return systemError(GetLastError());
#else
  return systemError(static_cast<uint32_t>(errno));
#endif
}

bool isNotFound(const Error& e) {
  const SystemError* s = e.find<SystemError>();
  if (s == nullptr) return false;
#ifdef _WIN32
  return s->code == ERROR_FILE_NOT_FOUND || s->code == ERROR_PATH_NOT_FOUND;
#else
  return s->code == ENOENT;
#endif
}

}  // namespace kl
