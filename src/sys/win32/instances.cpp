/*
 * Lets processes find and signal each other through named mutexes, named events and window
 * classes. A mutex from claim and an event from listen stay open in this object; raise opens an
 * event by name, and waitFor waits on the one that listen stored.
 */
#include "sys/win32/instances.h"

#include "base/system_error.h"
#include "sys/win32/wide.h"

namespace kl::win32 {

Result<bool> Instances::claim(const std::string& mutex) {
  Handle h(CreateMutexW(nullptr, FALSE, wide(mutex).c_str()));
  // CreateMutexW gives a handle for a new and for an existing mutex; only this code tells them
  // apart.
  DWORD code = GetLastError();
  // A mutex made by a process with other rights cannot be opened, but it exists.
  if (!h) return code == ERROR_ACCESS_DENIED ? Result<bool>(false) : fail(systemError(code));
  if (code == ERROR_ALREADY_EXISTS) return false;
  // Keeping the handle keeps the name claimed.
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
  // The message is only posted, so true means that a window was found, not that it has closed.
  PostMessageW(w, WM_CLOSE, 0, 0);
  return true;
}

bool Instances::listen(const std::string& signal) {
  // Manual reset: a request raised while the listener is busy waits for its next wait.
  Handle h(CreateEventW(nullptr, TRUE, FALSE, wide(signal).c_str()));
  if (!h) return false;
  // CreateEventW also opens an existing event, which may still be set from an earlier request.
  ResetEvent(h.get());
  signals_.insert_or_assign(signal, std::move(h));
  return true;
}

bool Instances::raise(const std::string& signal) {
  Handle h(OpenEventW(EVENT_MODIFY_STATE, FALSE, wide(signal).c_str()));
  return h && SetEvent(h.get());
}

bool Instances::waitFor(const std::string& signal, std::chrono::milliseconds timeout) {
  auto ms = static_cast<DWORD>(timeout.count());
  auto held = signals_.find(signal);
  // Without a listen for this signal the whole timeout still passes, so a caller that polls does
  // not spin.
  if (held == signals_.end()) {
    Sleep(ms);
    return false;
  }
  // The wait leaves the manual-reset event set: after a raise, later waits succeed at once until
  // listen resets it.
  return WaitForSingleObject(held->second.get(), ms) == WAIT_OBJECT_0;
}

}  // namespace kl::win32
