#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/error.h"
#include "sys/clock.h"

namespace kl::config {

// Held while the settings file is re-read and replaced: one holder at a time among
// all of this user's processes (and all copies within one) that use the folder.
class SettingsLock {
 public:
  // Waits up to `wait` for the folder's lock.
  static Result<SettingsLock> Take(const std::filesystem::path& folder,
                                   std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    sys::SystemClock clock;
    return Take(folder, wait, clock);
  }
  // The same, on `clock` where this platform looks at the lock again and again (POSIX);
  // Windows waits for its mutex in the kernel.
  static Result<SettingsLock> Take(const std::filesystem::path& folder, std::chrono::milliseconds wait,
                                   sys::Clock& clock);

  SettingsLock(SettingsLock&& other) noexcept;
  SettingsLock& operator=(SettingsLock&&) = delete;
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;
  ~SettingsLock();

 private:
  struct Held;  // what holds the lock on this platform
  explicit SettingsLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace kl::config
