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
  // A share that is gone says bad network path, network name deleted, access denied, ...
  if (code == ERROR_INVALID_NAME) return false;
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return fail(systemError(code));
  // "Not found" also comes for a file under a drive or share that is missing (a mapped
  // drive not restored at sign-in): only a root that answers makes the file absent.
  std::string root = pathRoot(path);
  if (root.empty()) return false;
  std::u16string wideRoot = toUtf16(root);
  auto rootName = reinterpret_cast<const wchar_t*>(wideRoot.c_str());
  if (GetDriveTypeW(rootName) == DRIVE_NO_ROOT_DIR) return fail("{} is not connected", root);
  if (GetFileAttributesW(rootName) == INVALID_FILE_ATTRIBUTES) return fail(lastSystemError());
  return false;
}

}  // namespace kl::cv
