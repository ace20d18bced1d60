/*
 * Builds the full path of a program in the Windows system folder.
 */
#include <windows.h>

#include "base/system_error.h"
#include "sys/win32/process.h"
#include "sys/win32/wide.h"

namespace kl::win32 {

Result<std::string> systemProgram(std::string_view name) {
  std::wstring folder(MAX_PATH, L'\0');
  UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (n == 0) return fail(lastSystemError());
  // A buffer too small makes the call return the needed size with the terminator; on success it
  // returns the length without it, to which the folder is then cut.
  if (n >= folder.size()) {
    folder.resize(n);
    n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (n == 0) return fail(lastSystemError());
  }
  folder.resize(n);
  return narrow(folder) + "\\" + std::string(name) + ".exe";
}

Result<std::string> Processes::systemProgram(std::string_view name) { return win32::systemProgram(name); }

}  // namespace kl::win32
