/*
 * Finds Mozaik on this PC and reads its version, its last used job and its job list from the files
 * under its root. Finder tries candidate folders in order and checks each for Mozaik.exe on a
 * detached thread, so a silent drive cannot block the caller for long. A look that runs out of
 * time stays in running_, which lets later finds on the same Finder pass over that file until the
 * look ends. The Install that comes back holds only the root path, and its methods read the disk
 * anew on each call.
 */
#include "mozaik/install.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/detached.h"
#include "base/env.h"
#include "base/file.h"
#include "base/text.h"
#include "mozaik/files.h"
#include "mozaik/patterns.h"

namespace kl::mozaik {

std::string JobsDir(const Install& install) { return joinPath(install.Root, "Jobs"); }

std::vector<std::string> findCandidates(std::string_view configuredRoot) {
  std::vector<std::string> candidates;
  std::string_view configured = trimSpace(configuredRoot);
  if (!configured.empty()) candidates.emplace_back(configured);
  for (char drive = 'C'; drive <= 'Z'; ++drive) candidates.push_back(std::string(1, drive) + ":\\Mozaik");
  return candidates;
}

namespace {

// A drive that does not answer holds up one look, and the whole find, no longer.
constexpr auto kLookLimit = std::chrono::seconds(2);
// With looks of 2 seconds, three silent drives in a row get 2, 2 and 1 seconds, and then the find
// gives up.
constexpr auto kFindLimit = std::chrono::seconds(5);

// The upper-case drive letter that a path begins with ("D:..."); 0 when none.
char driveOf(std::string_view path) {
  if (path.size() < 2 || path[1] != ':' || !isAsciiAlpha(path[0])) return 0;
  // Clearing bit 0x20 turns an ASCII lower-case letter into upper case: 'd' (0x64) becomes 'D'
  // (0x44).
  return static_cast<char>(path[0] & ~0x20);
}

}  // namespace

// A look at one file on a thread of its own, which may outlive the find that started
// it while its drive does not answer.
struct Finder::Look {
  // Guards `done` and `found`, which the detached thread writes and the finder reads.
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool found = false;
};

FindPlatform thisPC() {
  return {sys::driveKind, [](const std::string& file) {
            std::error_code ec;
            auto status = std::filesystem::status(pathFromUtf8(file), ec);
            return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
          }};
}

std::optional<bool> Finder::look(const std::string& file, std::chrono::steady_clock::time_point until) {
  // At most one look per file is pending, so repeated finds do not pile up threads on a silent
  // drive.
  if (auto earlier = running_.find(file); earlier != running_.end()) {
    bool done = false;
    {
      std::lock_guard lock(earlier->second->mutex);
      done = earlier->second->done;
    }
    if (!done) return std::nullopt;
    // The late answer is dropped and the file looked at again, since it may have changed in the
    // meantime.
    running_.erase(earlier);
  }
  auto state = std::make_shared<Look>();
  // Everything is captured by value, because the thread may outlive both this call and the Finder;
  // the shared state lives until its last holder lets go.
  bool started = runDetached([state, isFile = platform_.isFile, file] {
    bool found = isFile(file);
    std::lock_guard lock(state->mutex);
    state->found = found;
    state->done = true;
    state->changed.notify_all();
  });
  if (!started) return platform_.isFile(file);  // no thread to be had: look without a bound
  std::unique_lock lock(state->mutex);
  if (!state->changed.wait_until(lock, until, [&state] { return state->done; })) {
    // Kept so that the next find can tell whether this look has ended.
    running_.emplace(file, state);
    return std::nullopt;
  }
  return state->found;
}

Result<Install> Finder::find(std::string_view configuredRoot) {
  const auto until = std::chrono::steady_clock::now() + kFindLimit;
  const bool configured = !trimSpace(configuredRoot).empty();
  const char configuredDrive = driveOf(trimSpace(configuredRoot));
  bool first = true;
  for (const std::string& candidate : findCandidates(configuredRoot)) {
    // Only the configured folder itself, always the first candidate when there is one, is tried
    // whatever kind of drive it is on. With "F:\Apps\Mozaik" on a network drive F, "F:\Mozaik" is
    // tried too, but other network drives are not.
    const bool named = configured && first;
    first = false;
    if (!named) {
      const char drive = driveOf(candidate);
      const sys::DriveKind kind = platform_.driveKind(drive);
      // A network, removable or optical drive may wait long or ask for a disc.
      if (kind == sys::DriveKind::absent || (kind != sys::DriveKind::fixed && drive != configuredDrive)) continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    // A look gets 2 seconds or what is left of the 5, whichever is shorter; no answer counts as
    // not found.
    auto found = look(joinPath(candidate, "Mozaik.exe"), std::min(until, now + kLookLimit));
    if (found && *found) return Install{candidate};
  }
  return fail(
      "Mozaik was not found on this PC. Kerfloom Push looks for a Mozaik folder at the top of a drive, such as "
      "C:\\Mozaik. If Mozaik is somewhere else, send this message to Kerfloom support");
}

Result<Install> Finder::Find() { return find(getEnv("KERFLOOM_MOZAIK_ROOT")); }

// Uses a new Finder for each call, so it remembers no look that is still running; a caller that
// searches repeatedly should keep its own Finder.
Result<Install> Find() { return Finder(thisPC()).Find(); }

std::string Install::currentJob() const {
  auto content = readFile(pathFromUtf8(joinPath(Root, "Settings/MozaikMRU.dat")));
  if (!content) return {};
  std::string_view text = *content;
  // Skips a UTF-8 byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The first line never names the job; CR LF and LF both end a line.
  size_t end = text.find('\n');
  // Each round drops the line just read and takes the next non-blank one: "x", an empty line and
  // "Kitchen 12" give "Kitchen 12". A last line without a line end is read as well.
  while (end != std::string_view::npos) {
    text.remove_prefix(end + 1);
    end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    if (std::string_view name = trimSpace(line); !name.empty()) return std::string(name);
  }
  return {};
}

std::string Install::Version() const {
  auto content = readFile(pathFromUtf8(joinPath(Root, "Mozaik.deps.json")));
  if (!content) return {};
  std::string_view text = *content;
  constexpr std::string_view marker = "\"Mozaik/";
  // Looks for a quoted name such as "Mozaik/12.3.4" and returns 12.3.4. A match with no digits, a
  // leading point or anything but a closing quote after the number is passed over, and the search
  // goes on one character further.
  for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    size_t start = at + marker.size();
    size_t end = start;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    if (end > start && text[start] != '.' && end < text.size() && text[end] == '"') {
      return std::string(text.substr(start, end - start));
    }
  }
  return {};
}

Result<std::vector<Job>> Install::Jobs() const {
  std::string jobsDir = JobsDir(*this);
  auto entries = listFolder(jobsDir);
  if (!entries) return fail(wrap(std::move(entries.error()), "could not read the Mozaik jobs folder {}", jobsDir));
  std::string current = currentJob();
  std::vector<Job> jobs;
  for (const FolderEntry& entry : *entries) {
    if (!entry.directory) continue;
    // The name is compared without regard to case, as Windows treats folder names; an empty
    // current name marks no job.
    Job job{entry.name, joinPath(jobsDir, entry.name), {}, 0, !current.empty() && equalFold(entry.name, current)};
    auto files = listFolder(job.Folder);
    // One unreadable job folder is left out rather than failing the whole list.
    if (!files) continue;
    std::optional<Nanoseconds> modified;
    for (const FolderEntry& file : *files) {
      if (file.directory || !roomFileNumber(file.name)) continue;
      // Room0.des does not count as a room, but its time below still counts towards the job's last
      // save.
      if (!equalFold(file.name, "Room0.des")) ++job.Rooms;
      auto t = modifiedTime(pathFromUtf8(joinPath(job.Folder, file.name)));
      if (t && (!modified || *t > *modified)) modified = t;
    }
    // Without a room file whose time can be read, the folder is not taken for a job.
    if (!modified) continue;
    job.Modified = localTime(*modified);
    jobs.push_back(std::move(job));
  }
  // Jobs that tie on both keys keep the listing's name order, because the sort is stable.
  std::ranges::stable_sort(jobs, [](const Job& a, const Job& b) {
    if (a.Current != b.Current) return a.Current;
    return a.Modified.utc > b.Modified.utc;
  });
  return jobs;
}

}  // namespace kl::mozaik
