/*
 * Asks Windows for the short form into one fixed buffer of 260 units; an answer longer than that
 * fails too.
 */
#include "sys/win32/short_path.h"

#include <windows.h>

#include "sys/win32/wide.h"

namespace kl::win32 {

Result<std::string> shortPath(const std::string& path) {
  constexpr DWORD kUnits = 260;
  std::wstring buffer(kUnits, L'\0');
  DWORD n = GetShortPathNameW(wide(path).c_str(), buffer.data(), kUnits);
  if (n < 1 || n > kUnits) return fail("no short path");
  buffer.resize(n);
  return narrow(buffer);
}

}  // namespace kl::win32
