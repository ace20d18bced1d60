#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/long_holds.h"
#include "base/time.h"

namespace kl::sys {
class DataProtection;
}

namespace kl::config {

// Ties a local job to the service job it was last pushed to.
struct Link {
  std::string JobID;
  std::string Reference;
  std::string Name;
  Time PushedAt;

  bool operator==(const Link&) const = default;
};

// The Mozaik export choices, each stored as the negation of what the page shows.
struct MozaikOptions {
  bool NoDrawings = false;
  bool NoViewer = false;
  bool NoRenders = false;
  std::string Markup;  // empty for "all"; else "main" or "none"

  bool operator==(const MozaikOptions&) const = default;
};

// The connection as the page may see it: never the key.
struct Snapshot {
  std::string APIBase;
  std::string AppBase;
  std::string TenantID;
  std::string Account;
};

// The settings folder, Kerfloom\Push under the user's roaming application data,
// made when missing.
Result<std::filesystem::path> Dir();

// What config.json holds.
struct Settings {
  std::string APIBase;
  std::string AppBase;
  std::string TenantID;
  std::string KeyProtected;
  std::string Account;
  std::map<std::string, Link> Links;
  MozaikOptions Mozaik;
};

// Whether the settings hold a whole connection.
bool isConnected(const Settings& settings);

// config.json's text and back. Members the record does not know are dropped.
Result<Settings> decodeSettings(std::string_view text);
std::string encodeSettings(const Settings& settings);

// Whether there is a settings file and which one (every save puts a new file in
// place), its size and the time of its last change.
struct Stamp {
  bool exists = false;
  FileIdentity identity;
  std::uintmax_t size = 0;
  Nanoseconds modified{};
  bool operator==(const Stamp&) const = default;
};

// A page asks for its state many times a second at most; what another of the program's
// processes saved reaches it within this long.
inline constexpr auto kLookEvery = std::chrono::milliseconds(250);

// The saved settings of this Windows user. One instance per process, made by Load
// and shared by reference; every operation takes the one lock.
//
// Several of the program's processes may change the file: each change takes the
// folder's lock across processes, reads the file again, applies just that change
// and writes it back, so no process undoes another's. A copy whose file changed
// since it last looked reads it again before it answers.
class Config {
 public:
  static Result<std::unique_ptr<Config>> Load();

  // A fresh record that saves to `path`; what Load gives when there is no file.
  explicit Config(std::filesystem::path path);

  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  std::optional<Link> LinkFor(const std::string& key) const;
  Result<> SetLink(const std::string& key, const Link& link);
  Result<> Unlink(const std::string& key);

  MozaikOptions MozaikChoices() const;
  Result<> SetMozaikChoices(const MozaikOptions& options);

  config::Snapshot Snapshot() const;

  // Calls `look` with the settings as saved, under the one lock and after one look
  // at the file, for a caller that needs several of them at once.
  template <class Look>
  void Read(Look&& look) const {
    auto lock = lockCaughtUp();
    look(std::as_const(settings_));
  }
  // The same for a page's state, which may be as old as CatchUpNow lets it be: within
  // kLookEvery of the last look the file is not looked at again. States come many at
  // a time, and each look takes the folder's lock and counts as a long hold that sends
  // the next states here too.
  template <class Look>
  void ReadForState(Look&& look) const {
    auto lock = lockCaughtUp(std::chrono::steady_clock::now());
    look(std::as_const(settings_));
  }
  // Looks at the file and reads it again when it changed since this copy last saw
  // it, unless another thread or process holds the settings (a save that waits on
  // the disk or on another process); then false. The look at the disk is made before the lock
  // is taken, so that other readers do not wait for it. Within kLookEvery of the last
  // look that was made, it does not look again and gives true: `now` is the time of
  // a monotonic clock.
  bool CatchUpNow(std::chrono::steady_clock::time_point now) const;
  // Calls `look` with the settings as this copy has them, without a look at the file
  // (CatchUpNow makes that first), unless another thread holds the settings; then
  // false, and `look` is not called.
  template <class Look>
  bool ReadNow(Look&& look) const {
    std::unique_lock lock = longHolds_.lockUnlessLong(mu_);
    if (!lock.owns_lock()) return false;
    look(std::as_const(settings_));
    return true;
  }

  // The connection (connection.cpp).
  Result<> Connect(sys::DataProtection& protection, const std::string& apiBase, const std::string& appBase,
                   const std::string& tenantID, const std::string& key, const std::string& account);
  Result<> Disconnect();
  bool Connected() const;
  Result<std::string> Key(sys::DataProtection& protection) const;

  const std::filesystem::path& path() const { return path_; }
  // Where this copy writes the next file before it takes config.json's place; a
  // name of its own, so that no two writers share one.
  const std::filesystem::path& temporaryPath() const { return temporary_; }

 private:
  using Change = std::function<void(Settings&)>;

  // Applies `change` to the file's settings under the folder's lock and saves; a
  // failure says it could not save `what`.
  Result<> change(std::string_view what, Change change);
  // The file's settings, none when there is no file.
  Result<std::optional<Settings>> readFileLocked() const;
  // Takes the one lock and reads the file again when it changed since this copy last
  // saw it; the look may wait for another copy's save, so it counts as a long hold.
  std::unique_lock<std::mutex> lockCaughtUp() const;
  // The same, but no look within kLookEvery of the last one before `now`.
  std::unique_lock<std::mutex> lockCaughtUp(std::chrono::steady_clock::time_point now) const;
  // Whether a state's look was made within kLookEvery before `now`.
  bool lookedLately(std::chrono::steady_clock::time_point now) const;
  // Reads the file again when it changed since `before`, its stamp as it was looked
  // at just before, with the one lock and the folder's held.
  void catchUpLocked(const std::optional<Stamp>& before) const;
  Result<> writeLocked(const Settings& settings);

  mutable std::mutex mu_;
  // Changes and looks at the file, which hold mu_ while they wait for the disk and
  // other processes.
  mutable LongHolds longHolds_;
  std::filesystem::path path_;
  std::filesystem::path temporary_;
  mutable Settings settings_;
  // Changes whose save failed: they stay made and go into the next save.
  std::vector<Change> unsaved_;
  // The file's text when this copy last read or wrote it; nothing when there was no file.
  mutable std::optional<std::string> seen_;
  // The stamp of a file that holds seen_ and was last changed long enough ago that
  // an unchanged stamp means unchanged text.
  mutable std::optional<Stamp> settled_;
  // When CatchUpNow last looked at the file.
  mutable std::atomic<std::chrono::steady_clock::time_point> lookedAt_{};
};

}  // namespace kl::config
