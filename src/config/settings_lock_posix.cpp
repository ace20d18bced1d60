#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.h"
#include "config/settings_lock.h"

namespace kl::config {

// The folder, open and locked: every descriptor is an owner of its own, so two copies
// in one process exclude each other as two processes do.
struct SettingsLock::Held {
  int fd;
  ~Held() { ::close(fd); }  // closing releases the lock
};

Result<SettingsLock> SettingsLock::Take(const std::filesystem::path& folder, std::chrono::milliseconds wait,
                                        sys::Clock& clock) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(lastSystemError());
  auto held = std::make_unique<Held>(fd);
  auto until = clock.now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(lastSystemError());
    if (clock.now() >= until) {
      return fail("another Push to Kerfloom kept the settings busy. Try again");
    }
    clock.sleep(std::chrono::milliseconds(2));
  }
  return SettingsLock(std::move(held));
}

SettingsLock::SettingsLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
SettingsLock::SettingsLock(SettingsLock&& other) noexcept = default;
SettingsLock::~SettingsLock() = default;

}  // namespace kl::config
