#include "sys/win32/instances.h"

#include "base/system_error.h"
#include "sys/win32/wide.h"

namespace kl::win32 {

Result<bool> Instances::claim(const std::string& mutex) {
  Handle h(CreateMutexW(nullptr, FALSE, wide(mutex).c_str()));
  DWORD code = GetLastError();
  // A mutex made by a process with other rights cannot be opened, but it exists.
  if (!h) return code == ERROR_ACCESS_DENIED ? Result<bool>(false) : fail(systemError(code));
  if (code == ERROR_ALREADY_EXISTS) return false;
  held_.push_back(std::move(h));
  return true;
}

bool Instances::exists(const std::string& mutex) {
  Handle h(OpenMutexW(SYNCHRONIZE, FALSE, wide(mutex).c_str()));
  return static_cast<bool>(h);
}

bool Instances::windowExists(const std::string& windowClass) {
  return FindWindowW(wide(windowClass).c_str(), nullptr) != nullptr;
}

bool Instances::postClose(const std::string& windowClass) {
  HWND w = FindWindowW(wide(windowClass).c_str(), nullptr);
  if (w == nullptr) return false;
  PostMessageW(w, WM_CLOSE, 0, 0);
  return true;
}

}  // namespace kl::win32
