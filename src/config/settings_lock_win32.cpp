#include <windows.h>

#include "base/handle_win32.h"
#include "base/system_error.h"
#include "base/text.h"
#include "config/settings_lock.h"

namespace kl::config {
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

// The named mutex, owned by the thread that took it.
struct SettingsLock::Held {
  win32::Handle mutex;
  ~Held() { ReleaseMutex(mutex.get()); }
};

Result<SettingsLock> SettingsLock::Take(const std::filesystem::path& folder, std::chrono::milliseconds wait,
                                        sys::Clock&) {
  win32::Handle mutex(CreateMutexW(nullptr, FALSE, mutexName(folder).c_str()));
  if (!mutex) return fail(lastSystemError());
  switch (WaitForSingleObject(mutex.get(), static_cast<DWORD>(wait.count()))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder ended; the file is whole either way
      return SettingsLock(std::make_unique<Held>(std::move(mutex)));
    case WAIT_TIMEOUT:
      return fail("another Push to Kerfloom kept the settings busy. Try again");
    default:
      return fail(lastSystemError());
  }
}

SettingsLock::SettingsLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
SettingsLock::SettingsLock(SettingsLock&& other) noexcept = default;
SettingsLock::~SettingsLock() = default;

}  // namespace kl::config
