#include "config/settings_lock.h"

#include <cstdint>
#include <thread>
#include <utility>

#include "base/system_error.h"
#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace kl::config {

#ifdef _WIN32

namespace {

// "Local\KerfloomPushSettings-" and a hash of the folder, which a kernel object's
// name cannot hold as it stands; Windows paths ignore case, so the hash does too.
std::wstring mutexName(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(folder, ec);
  std::string text = toLower(pathToUtf8(ec ? folder : full));
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  std::string name = fmt::format("Local\\KerfloomPushSettings-{:016x}", hash);
  return std::wstring(name.begin(), name.end());
}

}  // namespace

Result<SettingsLock> SettingsLock::Take(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName(folder).c_str());
  if (mutex == nullptr) return fail(lastSystemError());
  switch (WaitForSingleObject(mutex, static_cast<DWORD>(wait.count()))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder ended; the file is whole either way
      return SettingsLock(mutex);
    case WAIT_TIMEOUT:
      CloseHandle(mutex);
      return fail("another Push to Kerfloom kept the settings busy. Try again");
    default: {
      Error error = lastSystemError();
      CloseHandle(mutex);
      return fail(std::move(error));
    }
  }
}

SettingsLock::SettingsLock(SettingsLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}

SettingsLock::~SettingsLock() {
  if (mutex_ == nullptr) return;
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}

#else

// A lock on the folder itself: every descriptor is an owner of its own, so two
// copies in one process exclude each other as two processes do.
Result<SettingsLock> SettingsLock::Take(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(lastSystemError());
  auto until = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      Error error = lastSystemError();
      ::close(fd);
      return fail(std::move(error));
    }
    if (std::chrono::steady_clock::now() >= until) {
      ::close(fd);
      return fail("another Push to Kerfloom kept the settings busy. Try again");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return SettingsLock(fd);
}

SettingsLock::SettingsLock(SettingsLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SettingsLock::~SettingsLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

#endif

}  // namespace kl::config
