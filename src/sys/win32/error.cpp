/*
 * Turns Windows error codes into readable text, and into errors that carry the code.
 */
#include "sys/win32/error.h"

#include <fmt/format.h>

#include "base/text.h"

namespace kl::win32 {

std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call writes a pointer into `buffer`, hence the cast.
  // Inserts are ignored because no arguments are passed for them.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return fmt::format("Windows error {}", code);
  std::string text = toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
  LocalFree(buffer);
  return std::string(trimSpace(text));
}

Error systemError(DWORD code) { return Error(systemMessage(code)).withPayload(SystemError{code}); }

}  // namespace kl::win32
