/*
 * Reads and changes environment variables through the UTF-16 Windows calls, converting from and to
 * UTF-8, and keeps the C runtime's copy in step.
 */
#include <windows.h>

#include "base/env.h"
#include "base/text.h"

namespace kl {

std::string getEnv(std::string_view name) {
  std::u16string wname = toUtf16(name);
  auto wide = reinterpret_cast<const wchar_t*>(wname.c_str());
  // Asks for the size first, terminator included, so a value of 3 units gives 4 here and 3 from
  // the second call.
  DWORD size = GetEnvironmentVariableW(wide, nullptr, 0);
  if (size == 0) return {};
  std::u16string value(size, u'\0');
  DWORD got = GetEnvironmentVariableW(wide, reinterpret_cast<wchar_t*>(value.data()), size);
  // A value that vanished or outgrew the buffer between the calls reads as empty, not cut short.
  if (got == 0 || got >= size) return {};
  value.resize(got);
  return toUtf8(value);
}

void setEnv(std::string_view name, std::string_view value) {
  std::u16string wname = toUtf16(name);
  std::u16string wvalue = toUtf16(value);
  // A null value deletes the variable, and "NAME=" below does the same in the C runtime's copy.
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wname.c_str()),
                          value.empty() ? nullptr : reinterpret_cast<const wchar_t*>(wvalue.c_str()));
  // The C runtime keeps its own copy, which std::getenv and child processes of _wspawn read.
  std::u16string entry = wname + u"=" + wvalue;
  _wputenv(reinterpret_cast<const wchar_t*>(entry.c_str()));
}

}  // namespace kl
