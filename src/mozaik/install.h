#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "mozaik/zip_pack.h"
#include "sys/drives.h"

namespace kl::mozaik {

// One job folder under Mozaik's jobs folder.
struct Job {
  std::string Name;    // the folder's name as the listing gives it
  std::string Folder;  // the jobs folder joined with Name
  Time Modified;       // the latest modification time among the room files
  int Rooms = 0;       // room files, not counting Room0.des
  bool Current = false;

  bool operator==(const Job&) const = default;
};

// One Mozaik install: the folder that holds Mozaik.exe, as the matching candidate
// was written.
struct Install {
  std::string Root;

  // The jobs, the one Mozaik used last first, then the most recently saved. Fails
  // only when the jobs folder can't be listed.
  Result<std::vector<Job>> Jobs() const;

  // The name of the job Mozaik used last, or empty text.
  std::string currentJob() const;

  // Mozaik's version number (digits and points), or empty text.
  std::string Version() const;

  // The job packed as a zip archive of at most `limit` bytes, with the exported
  // drawings when `drawings` is set; `progress` is told the bytes packed as they go.
  Result<std::string> Pack(std::int64_t limit, bool drawings, const Job& job, const PackProgress& progress = {}) const;
};

std::string JobsDir(const Install& install);

// Where Mozaik may be: the configured folder (trimmed, when not empty), then
// "C:\Mozaik" to "Z:\Mozaik".
std::vector<std::string> findCandidates(std::string_view configuredRoot);

// What the look for Mozaik reaches of the PC.
struct FindPlatform {
  std::function<sys::DriveKind(char letter)> driveKind;
  // Whether the file is there and no folder; may wait as long as its drive does.
  std::function<bool(const std::string& file)> isFile;
};

// This PC's drives and files.
FindPlatform thisPC();

// Looks for Mozaik in the configured folder, then at the top of the fixed drives and
// of the others the configured folder is on. A drive that does not answer costs a
// look at most 2 seconds and a whole find at most 5: it then counts as holding no
// Mozaik, and while that look still runs later finds of the same Finder skip it.
class Finder {
 public:
  explicit Finder(FindPlatform platform) : platform_(std::move(platform)) {}

  // The first candidate that holds a Mozaik.exe file.
  Result<Install> find(std::string_view configuredRoot);
  // The same from KERFLOOM_MOZAIK_ROOT.
  Result<Install> Find();

  struct Look;

 private:
  // Whether the file is there, within the time left before `until`; none when the
  // look did not answer in time or an earlier one on it still runs.
  std::optional<bool> look(const std::string& file, std::chrono::steady_clock::time_point until);

  FindPlatform platform_;
  std::map<std::string, std::shared_ptr<Look>> running_;
};

// Mozaik on this PC, looked for from KERFLOOM_MOZAIK_ROOT and the drives.
Result<Install> Find();

}  // namespace kl::mozaik
