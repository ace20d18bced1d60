#include <windows.h>

#include "base/system_error.h"
#include "base/text.h"
#include "cv/job_file.h"

namespace kl::cv {

Result<bool> jobFileExists(const std::string& path) {
  std::u16string wide = toUtf16(path);
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (GetFileAttributesExW(reinterpret_cast<const wchar_t*>(wide.c_str()), GetFileExInfoStandard, &info)) {
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  DWORD code = GetLastError();
  // What a folder that answers says of a name it does not hold; a share that is gone
  // says something else (bad network path, network name deleted, access denied, ...).
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) return false;
  return fail(systemError(code));
}

}  // namespace kl::cv
