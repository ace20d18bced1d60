#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace kl::win32 {

// UTF-8 to the UTF-16 that the "W" functions take, and back.
inline std::wstring wide(std::string_view utf8) {
  std::u16string s = toUtf16(utf8);
  return std::wstring(s.begin(), s.end());
}

inline std::string narrow(std::wstring_view utf16) {
  return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

}  // namespace kl::win32
