#include "config/config.h"

#include <cstdint>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/file.h"
#include "base/secure.h"
#include "base/system_error.h"
#include "base/text.h"
#include "config/settings_lock.h"

namespace kl::config {
namespace {

using Json = nlohmann::ordered_json;

// Reads the member `key` of `object` into `out` when it is there and not null;
// a member of another type is an error.
template <class T>
Result<> member(const Json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  try {
    out = it->get<T>();
  } catch (const Json::exception& e) {
    return fail("{}: {}", key, e.what());
  }
  return {};
}

Result<> decodeLink(const Json& j, Link& link) {
  if (j.is_null()) return {};  // an empty link, as the file's writer meant
  if (!j.is_object()) return fail("a link is not an object");
  std::string pushedAt;
  for (auto r : {member(j, "job_id", link.JobID), member(j, "reference", link.Reference), member(j, "name", link.Name),
                 member(j, "pushed_at", pushedAt)}) {
    if (!r) return r;
  }
  if (!pushedAt.empty()) {
    auto t = parseRFC3339(pushedAt);
    if (!t) return fail("pushed_at: {} is not a time", quote(pushedAt));
    link.PushedAt = *t;
  }
  return {};
}

Result<> decodeMozaik(const Json& j, MozaikOptions& options) {
  if (j.is_null()) return {};
  if (!j.is_object()) return fail("mozaik is not an object");
  for (auto r : {member(j, "no_drawings", options.NoDrawings), member(j, "no_viewer", options.NoViewer),
                 member(j, "no_renders", options.NoRenders), member(j, "markup", options.Markup)}) {
    if (!r) return r;
  }
  return {};
}

// A file that was last changed longer ago than this, and looked the same before and
// after its text was read, is not read again while its stamp stays: any later save
// comes with a later time. A file changed more recently could be saved again within
// the same step of the clock, so its text is compared instead.
constexpr auto kSettled = std::chrono::seconds(2);

// Windows refuses to replace a file that anyone holds open, so every read of the file's
// text holds the folder's lock, as a save does; a read waits this long for a save.
constexpr auto kReadWait = std::chrono::seconds(1);

// How long a save waits for another copy's save.
constexpr auto kSaveWait = std::chrono::seconds(10);

// How long a save tries again to put its file in place while a program outside this
// one (a virus scanner, a backup) holds config.json open.
constexpr auto kReplaceRetry = std::chrono::seconds(1);

// Whether a state's look made at `looked` was within kLookEvery before `now`.
bool lookedLately(std::chrono::steady_clock::time_point looked, std::chrono::steady_clock::time_point now) {
  return looked != std::chrono::steady_clock::time_point{} && now - looked < kLookEvery;
}

// Tells two cases apart: a Stamp with `exists` false says there is no file, while nullopt says the
// disk gave no clear answer. The first can be compared like another stamp; the second must not
// pass for unchanged.
std::optional<Stamp> stampOf(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return ec ? std::nullopt : std::optional<Stamp>(Stamp{});
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  auto modified = modifiedTime(path);
  auto identity = fileIdentity(path);
  if (ec || !modified || !identity) return std::nullopt;
  return Stamp{true, *identity, size, *modified};
}

}  // namespace

Result<Settings> decodeSettings(std::string_view text) {
  Settings s;
  // With exceptions off, broken text gives a discarded value; text that is just "null" counts as
  // empty settings.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("the file is not JSON");
  if (j.is_null()) return s;
  if (!j.is_object()) return fail("the file does not hold a JSON object");
  for (auto r : {member(j, "api_base", s.APIBase), member(j, "app_base", s.AppBase), member(j, "tenant_id", s.TenantID),
                 member(j, "key_protected", s.KeyProtected), member(j, "account", s.Account)}) {
    if (!r) return fail(std::move(r.error()));
  }
  if (auto links = j.find("links"); links != j.end() && !links->is_null()) {
    if (!links->is_object()) return fail("links is not an object");
    for (const auto& [key, value] : links->items()) {
      Link link;
      if (auto r = decodeLink(value, link); !r) return fail(wrap(r.error(), "link {}", quote(key)));
      s.Links[key] = std::move(link);
    }
  }
  if (auto mozaik = j.find("mozaik"); mozaik != j.end()) {
    if (auto r = decodeMozaik(*mozaik, s.Mozaik); !r) return fail(std::move(r.error()));
  }
  return s;
}

std::string encodeSettings(const Settings& s) {
  Json links = Json::object();
  for (const auto& [key, link] : s.Links) {
    links[key] = Json{{"job_id", link.JobID},
                      {"reference", link.Reference},
                      {"name", link.Name},
                      {"pushed_at", formatRFC3339Nano(link.PushedAt)}};
  }
  Json mozaik = Json::object();
  // A choice left at its default is not written, and decoding gives the default back.
  if (s.Mozaik.NoDrawings) mozaik["no_drawings"] = true;
  if (s.Mozaik.NoViewer) mozaik["no_viewer"] = true;
  if (s.Mozaik.NoRenders) mozaik["no_renders"] = true;
  if (!s.Mozaik.Markup.empty()) mozaik["markup"] = s.Mozaik.Markup;
  Json j{{"api_base", s.APIBase},           {"app_base", s.AppBase}, {"tenant_id", s.TenantID},
         {"key_protected", s.KeyProtected}, {"account", s.Account},  {"links", std::move(links)},
         {"mozaik", std::move(mozaik)}};
  // Bytes that are not valid UTF-8 become the replacement character; by default dump would throw.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<std::filesystem::path> Dir() {
  std::string appData = getEnv("APPDATA");
  if (appData.empty()) {
    return fail(
        "Windows did not say where this user's application data lives (APPDATA is empty), so the connection cannot be "
        "saved. Sign out of Windows and back in, then try again");
  }
  std::filesystem::path dir = pathFromUtf8(appData) / "Kerfloom" / "Push";
  if (auto made = createDirectories(dir); !made) {
    return fail(
        wrap(std::move(made.error()), "could not make the folder {} to save the connection in", pathToUtf8(dir)));
  }
#ifndef _WIN32
  std::error_code ec;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
#endif
  return dir;
}

Config::Config(std::filesystem::path path, sys::Clock* clock)
    : path_(std::move(path)), clock_(clock != nullptr ? *clock : systemClock_) {
  temporary_ = path_;
  temporary_ += fmt::format(".{}.tmp", randomHex(6).value_or("next"));
}

Result<std::unique_ptr<Config>> Config::Load() {
  auto dir = Dir();
  if (!dir) return fail(dir.error());
  auto config = std::make_unique<Config>(*dir / "config.json");
  std::lock_guard lock(config->mu_);
  // Without the folder's lock the read only makes a save elsewhere try its replace again.
  auto held = SettingsLock::Take(*dir, kReadWait);
  auto saved = config->readFileLocked();
  if (!saved) return fail(std::move(saved.error()));
  if (*saved) config->settings_ = std::move(**saved);
  return config;
}

// Records the file's text in seen_ and hands the settings back without touching settings_, so that
// callers can replay unsaved changes first.
Result<std::optional<Settings>> Config::readFileLocked() const {
  auto text = readFile(path_);
  if (!text) {
    if (!isNotFound(text.error())) {
      return fail(wrap(text.error(), "could not read the saved connection at {}", pathToUtf8(path_)));
    }
    seen_.reset();
    return std::optional<Settings>();
  }
  auto settings = decodeSettings(*text);
  if (!settings) {
    return fail(wrap(settings.error(), "the saved connection at {} is damaged. Delete that file and connect again",
                     pathToUtf8(path_)));
  }
  // Set after decoding has succeeded: a damaged file keeps differing from seen_, so later looks
  // try it again.
  seen_ = std::move(*text);
  return std::optional<Settings>(std::move(*settings));
}

bool Config::freshForState(std::chrono::steady_clock::time_point now) const {
  auto looked = lookedAt_.load();
  if (lookedLately(looked, now) || looking_) return true;
  lookOwed_ = true;
  return !lookedAt_.compare_exchange_strong(looked, now);  // else another caller was sent
}

void Config::LookForState(std::chrono::steady_clock::time_point now) const {
  if (!lookOwed_.exchange(false) && lookedLately(lookedAt_.load(), now)) return;
  // The state that finds a look under way is as old as that look lets it be.
  if (looking_.exchange(true)) return;
  lookedAt_ = now;
  catchUp();
  looking_ = false;
}

std::unique_lock<std::mutex> Config::lockCaughtUp() const {
  catchUp();
  return std::unique_lock(mu_);
}

void Config::catchUp() const {
  std::optional<Stamp> settled;
  {
    std::lock_guard lock(mu_);
    settled = settled_;
  }
  std::uint64_t read = 0;
  std::optional<Stamp> before, after;
  Result<std::string> text;
  {
    // The stamp and the read open the file, so they are made under the folder's lock:
    // readers that look without it, one after another, keep a save's replace from ever
    // going through.
    auto held = SettingsLock::Take(path_.parent_path(), kReadWait, clock_);
    if (!held) return;  // another copy's save is slow; this copy answers as it was
    before = stampOf(path_);
    if (before && before == settled) return;
    read = ++reads_;
    text = readFile(path_);
    after = stampOf(path_);
  }
  std::lock_guard lock(mu_);
  takeLocked(read, before, std::move(text), after);
}

void Config::takeLocked(std::uint64_t read, const std::optional<Stamp>& before, Result<std::string> text,
                        const std::optional<Stamp>& after) const {
  if (read < taken_) return;  // a later read, or a change, was taken meanwhile
  taken_ = read;
  settled_.reset();
  // A file that can't be read now is neither gone nor unchanged: this copy stays as it
  // was, nothing settles, and the next look reads it again.
  if (!text && !isNotFound(text.error())) return;
  std::optional<std::string> saved;
  if (text) saved = std::move(*text);
  if (saved == seen_) {
    bool old = before && (!before->exists || before->modified + kSettled < std::chrono::system_clock::now());
    if (old && after == before) settled_ = before;
    return;
  }
  Settings next;
  if (saved) {
    auto decoded = decodeSettings(*saved);
    if (!decoded) return;  // a damaged file leaves this copy as it was; the next change says why
    next = std::move(*decoded);
  }
  seen_ = std::move(saved);
  for (const Change& change : unsaved_) change(next);
  settings_ = std::move(next);
}

Result<> Config::change(std::string_view what, Change change) {
  auto failed = [&](const Error& cause) {
    return fail(wrap(cause, "could not save {} to {}", what, pathToUtf8(path_)));
  };
  auto saving = longHolds_.mark();
  std::lock_guard lock(mu_);
  // A change whose save fails stays made, on what this copy has, and goes into the next save.
  auto kept = [&](const Error& cause) {
    change(settings_);
    unsaved_.push_back(std::move(change));
    return failed(cause);
  };
  auto held = SettingsLock::Take(path_.parent_path(), kSaveWait, clock_);
  if (!held) return kept(held.error());
  taken_ = ++reads_;
  auto saved = readFileLocked();
  if (!saved) return kept(saved.error());
  Settings next = saved->value_or(Settings{});
  for (const Change& earlier : unsaved_) earlier(next);
  change(next);
  settings_ = next;
  if (auto written = writeLocked(next); !written) {
    unsaved_.push_back(std::move(change));
    return failed(written.error());
  }
  unsaved_.clear();
  return {};
}

Result<> Config::writeLocked(const Settings& settings) {
  std::string text = encodeSettings(settings);
  if (auto r = writeFileDurably(temporary_, text); !r) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    return r;
  }
  if (auto r = replaceFile(temporary_, path_, kReplaceRetry); !r) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    return r;
  }
  seen_ = std::move(text);
  return {};
}

std::optional<Link> Config::LinkFor(const std::string& key) const {
  auto lock = lockCaughtUp();
  auto it = settings_.Links.find(key);
  if (it == settings_.Links.end()) return std::nullopt;
  return it->second;
}

Result<> Config::SetLink(const std::string& key, const Link& link) {
  return change("the job's link", [key, link](Settings& s) { s.Links[key] = link; });
}

Result<> Config::Unlink(const std::string& key) {
  return change("the job's link", [key](Settings& s) { s.Links.erase(key); });
}

MozaikOptions Config::MozaikChoices() const {
  auto lock = lockCaughtUp();
  return settings_.Mozaik;
}

Result<> Config::SetMozaikChoices(const MozaikOptions& options) {
  return change("the Mozaik export choices", [options](Settings& s) { s.Mozaik = options; });
}

config::Snapshot Config::Snapshot() const {
  auto lock = lockCaughtUp();
  return {settings_.APIBase, settings_.AppBase, settings_.TenantID, settings_.Account};
}

}  // namespace kl::config
