#include "install/startup.h"

#include <filesystem>
#include <system_error>

#include "base/system_error.h"
#include "base/text.h"
#include "install/install.h"

namespace kl::install {
namespace {

using sys::Registry;
using sys::RegistryRoot;

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kApprovedKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const char* kEntry = "Kerfloom Push";
constexpr const char* kShortcut = "Push to Kerfloom (Mozaik).lnk";

// The quotes keep a path with spaces together: C:\My Apps\KLPush.exe becomes "C:\My
// Apps\KLPush.exe" --watch.
std::string watchCommand(const std::string& program) { return "\"" + program + "\" --watch"; }

}  // namespace

bool StartsWithWindows(const Platform& platform) {
  auto run = platform.registry.openRead(RegistryRoot::currentUser, kRunKey);
  if (!run) return false;
  auto command = (*run)->text(kEntry);
  run->reset();
  if (!command || trimSpace(*command).empty()) return false;
  auto approved = platform.registry.openRead(RegistryRoot::currentUser, kApprovedKey);
  // Without an approval key or value nothing has switched the entry off, so the Run entry alone
  // decides.
  if (!approved) return true;
  auto state = (*approved)->binary(kEntry);
  if (!state || state->empty()) return true;
  // The lowest bit of the first byte marks the entry as switched off: 2 & 1 is 0, so a 2 reads as
  // on, while 3 & 1 is 1 and reads as off.
  return (static_cast<unsigned char>((*state)[0]) & 1) == 0;
}

kl::Result<> SetStartsWithWindows(const Platform& platform, bool on) {
  auto run = platform.registry.openWrite(RegistryRoot::currentUser, kRunKey, Registry::Missing::create);
  if (!run) return fail(wrap(std::move(run.error()), "could not change whether Kerfloom Push starts with Windows"));
  if (!on) {
    auto deleted = (*run)->deleteValue(kEntry);
    // A value that is already gone is the state asked for, so it counts as success.
    if (!deleted && !isNotFound(deleted.error())) {
      return fail(wrap(std::move(deleted.error()), "could not stop Kerfloom Push starting with Windows"));
    }
    return {};
  }
  // The entry names the installed copy even when another copy runs this.
  auto dir = Dir();
  if (!dir) return fail(std::move(dir.error()));
  if (auto set = (*run)->setText(kEntry, watchCommand(pathToUtf8(*dir / kProgramFile))); !set) {
    return fail(wrap(std::move(set.error()), "could not set Kerfloom Push to start with Windows"));
  }
  // Switching on also undoes switching it off in Windows' own settings.
  if (auto approved = platform.registry.openWrite(RegistryRoot::currentUser, kApprovedKey, Registry::Missing::fail)) {
    (void)(*approved)->deleteValue(kEntry);
  }
  return {};
}

void EnsureWatcher(const Platform& platform) {
  // The checks run in order, so a copy outside the install folder looks for neither a button nor
  // Mozaik.
  if (!Installed(platform) || platform.buttonRunning() || !platform.mozaikFound()) return;
  auto self = platform.processes.selfPath();
  if (!self) return;
  (void)platform.processes.startDetached(*self, {"--watch"}, false);
}

kl::Result<> watchMozaik(const Platform& platform, const std::string& program) {
  auto run = platform.registry.openWrite(RegistryRoot::currentUser, kRunKey, Registry::Missing::create);
  if (!run) return fail(wrap(std::move(run.error()), "could not set Kerfloom Push to start with Windows"));
  if (auto set = (*run)->setText(kEntry, watchCommand(program)); !set) {
    return fail(wrap(std::move(set.error()), "could not set Kerfloom Push to start with Windows"));
  }
  run->reset();
  // The entry is already written here, so after a failed start the keeper can still come at the
  // next sign-in, as the message says.
  if (auto started = platform.processes.startDetached(program, {"--watch"}, false); !started) {
    return fail(
        wrap(std::move(started.error()),
             "could not start the Push to Kerfloom button for Mozaik. Sign out of Windows and back in to start it"));
  }
  return {};
}

void removeOldShortcut(const Platform& platform) {
  namespace fs = std::filesystem;
  for (const fs::path& folder : platform.shortcutFolders()) {
    fs::path shortcut = folder / kShortcut;
    std::error_code ignored;
    if (!fs::is_regular_file(fs::symlink_status(shortcut, ignored))) continue;
    // Windows refuses to delete a read-only file; a hidden one goes as any other.
    fs::permissions(shortcut, fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove(shortcut, ignored);
  }
}

bool removeStartEntry(const Platform& platform) {
  auto run = platform.registry.openWrite(RegistryRoot::currentUser, kRunKey, Registry::Missing::fail);
  if (!run) {
    if (isNotFound(run.error())) return true;
    auto readable = platform.registry.openRead(RegistryRoot::currentUser, kRunKey);
    return readable && !(*readable)->text(kEntry);
  }
  auto deleted = (*run)->deleteValue(kEntry);
  return deleted || isNotFound(deleted.error());
}

}  // namespace kl::install
