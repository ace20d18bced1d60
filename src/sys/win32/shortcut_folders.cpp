#include "sys/win32/shortcut_folders.h"

#include <windows.h>

#include <shlobj.h>

namespace kl::win32 {

std::vector<std::filesystem::path> shortcutFolders() {
  std::vector<std::filesystem::path> folders;
  for (REFKNOWNFOLDERID id : {FOLDERID_Desktop, FOLDERID_Programs}) {
    PWSTR path = nullptr;
    HRESULT found = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    if (SUCCEEDED(found) && path != nullptr && *path != L'\0') folders.emplace_back(path);
    // Also after a failure, as the call asks.
    CoTaskMemFree(path);
  }
  return folders;
}

}  // namespace kl::win32
