#pragma once

#include <chrono>
#include <filesystem>

#include "base/error.h"

namespace kl::config {

// Held while the settings file is re-read and replaced: one holder at a time among
// all of this user's processes (and all copies within one) that use the folder.
class SettingsLock {
 public:
  // Waits up to `wait` for the folder's lock.
  static Result<SettingsLock> Take(const std::filesystem::path& folder,
                                   std::chrono::milliseconds wait = std::chrono::seconds(10));

  SettingsLock(SettingsLock&& other) noexcept;
  SettingsLock& operator=(SettingsLock&&) = delete;
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;
  ~SettingsLock();

 private:
#ifdef _WIN32
  explicit SettingsLock(void* mutex) : mutex_(mutex) {}
  void* mutex_;  // the named mutex, owned by the thread that took it
#else
  explicit SettingsLock(int fd) : fd_(fd) {}
  int fd_;  // the folder, open and locked
#endif
};

}  // namespace kl::config
