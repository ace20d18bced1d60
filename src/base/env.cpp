/*
 * Reads and changes this process's environment in UTF-8, with one pair of functions for Windows
 * and one for other systems. The Windows pair converts to UTF-16 and back around the system calls,
 * while the other passes the bytes through unchanged. In both, an unset variable and an empty one
 * read the same.
 */
#include "base/env.h"

#include <cstdlib>

#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kl {

#ifdef _WIN32

std::string getEnv(std::string_view name) {
  std::u16string wname = toUtf16(name);
  auto wide = reinterpret_cast<const wchar_t*>(wname.c_str());
  // With no buffer the call returns the size including the terminator, and the next one the length
  // without it: 4, then 3 for "abc".
  DWORD size = GetEnvironmentVariableW(wide, nullptr, 0);
  if (size == 0) return {};
  std::u16string value(size, u'\0');
  DWORD got = GetEnvironmentVariableW(wide, reinterpret_cast<wchar_t*>(value.data()), size);
  // Zero means empty or gone by now; size or more means the value grew between the two calls, and
  // the buffer does not hold it.
  if (got == 0 || got >= size) return {};
  value.resize(got);
  return toUtf8(value);
}

void setEnv(std::string_view name, std::string_view value) {
  std::u16string wname = toUtf16(name);
  std::u16string wvalue = toUtf16(value);
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wname.c_str()),
                          value.empty() ? nullptr : reinterpret_cast<const wchar_t*>(wvalue.c_str()));
  // The C runtime keeps its own copy, which std::getenv and child processes of _wspawn read.
  std::u16string entry = wname + u"=" + wvalue;
  // With an empty value the entry is "NAME=", which removes the variable here as the null pointer
  // did above.
  _wputenv(reinterpret_cast<const wchar_t*>(entry.c_str()));
}

#else

std::string getEnv(std::string_view name) {
  // The copy supplies the terminating null that a string_view need not have.
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

void setEnv(std::string_view name, std::string_view value) {
  if (value.empty()) {
    unsetenv(std::string(name).c_str());
  } else {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
  }
}

#endif

}  // namespace kl
