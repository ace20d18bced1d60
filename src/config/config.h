#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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
#include "sys/clock.h"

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

  // A fresh record that saves to `path`; what Load gives when there is no file. It
  // waits for the folder's lock on `clock` (the system's when none is given), where
  // the platform waits on a clock at all.
  explicit Config(std::filesystem::path path, sys::Clock* clock = nullptr);

  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  std::optional<Link> LinkFor(const std::string& key) const;
  Result<> SetLink(const std::string& key, const Link& link);
  Result<> Unlink(const std::string& key);

  MozaikOptions MozaikChoices() const;
  Result<> SetMozaikChoices(const MozaikOptions& options);

  config::Snapshot Snapshot() const;

  // For a page's state, which may be as old as kLookEvery: looks at the file when a
  // state's look is due at `now` (a monotonic clock's time) and none is under way. Made
  // where a look that waits on the disk holds up nobody; no lock is held meanwhile, so
  // states go on being answered at once from what this copy has.
  void LookForState(std::chrono::steady_clock::time_point now) const;
  // Calls `look` with the settings as this copy has them, without a look at the file.
  template <class Look>
  void ReadAsIs(Look&& look) const {
    std::lock_guard lock(mu_);
    look(std::as_const(settings_));
  }
  // The same for a state answered where nothing may wait, unless a state's look is due
  // at `now` or another thread holds the settings for long; then false, and `look` is
  // not called. Of the callers that find a look due, the first is the one to make it
  // (LookForState); the others are answered meanwhile.
  template <class Look>
  bool ReadNow(std::chrono::steady_clock::time_point now, Look&& look) const {
    if (!freshForState(now)) return false;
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
  // Looks at the file and reads it again when it changed since this copy last saw it.
  // The disk is touched under the folder's lock and without the one lock, which is
  // taken only to compare and to take what was read.
  void catchUp() const;
  // The same, then takes the one lock.
  std::unique_lock<std::mutex> lockCaughtUp() const;
  // Whether a state may be answered from what this copy has at `now`: a state's look
  // was made lately or one is under way. When not, the first caller to find it so is
  // sent to make the look and gets false.
  bool freshForState(std::chrono::steady_clock::time_point now) const;
  // Takes what the look numbered `read` found, with the one lock held: `before` and
  // `after` are the file's stamps around the read of `text`.
  void takeLocked(std::uint64_t read, const std::optional<Stamp>& before, Result<std::string> text,
                  const std::optional<Stamp>& after) const;
  Result<> writeLocked(const Settings& settings);

  mutable std::mutex mu_;
  // Changes, which hold mu_ while they wait for the disk and other processes.
  mutable LongHolds longHolds_;
  std::filesystem::path path_;
  std::filesystem::path temporary_;
  sys::SystemClock systemClock_;
  sys::Clock& clock_;
  mutable Settings settings_;
  // Changes whose save failed: they stay made and go into the next save.
  std::vector<Change> unsaved_;
  // The file's text when this copy last read or wrote it; nothing when there was no file.
  mutable std::optional<std::string> seen_;
  // The stamp of a file that holds seen_ and was last changed long enough ago that
  // an unchanged stamp means unchanged text.
  mutable std::optional<Stamp> settled_;
  // Every read of the file is numbered under the folder's lock, so in the order of the
  // disk; settings_ holds the read numbered taken_, and an earlier one is not taken.
  mutable std::atomic<std::uint64_t> reads_ = 0;
  mutable std::uint64_t taken_ = 0;
  // When a state's look was last made, or a caller was sent to make it.
  mutable std::atomic<std::chrono::steady_clock::time_point> lookedAt_{};
  // A caller was sent to make a state's look, which the next LookForState makes.
  mutable std::atomic<bool> lookOwed_ = false;
  mutable std::atomic<bool> looking_ = false;  // a state's look is under way
};

}  // namespace kl::config
