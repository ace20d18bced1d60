/*
 * Finds the folder that holds Mozaik.exe and reads the version, the last used job and the list of
 * jobs from the files below it. Find builds the candidates and takes the first that fits; the
 * Install it returns keeps only that root, so each later call reads the disk anew. Jobs asks
 * currentJob for a name, marks the folder that matches it and sorts it to the front.
 */
#include "mozaik/install.h"

#include <algorithm>
#include <filesystem>
#include <optional>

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
  // The drives come after the configured folder, so the configured one wins when both hold
  // Mozaik.exe.
  for (char drive = 'C'; drive <= 'Z'; ++drive) candidates.push_back(std::string(1, drive) + ":\\Mozaik");
  return candidates;
}

Result<Install> findAmong(std::span<const std::string> candidates) {
  for (const std::string& candidate : candidates) {
    std::error_code ec;
    auto status = std::filesystem::status(pathFromUtf8(joinPath(candidate, "Mozaik.exe")), ec);
    // A folder named Mozaik.exe does not count, and a candidate whose status can't be read is
    // passed over rather than ending the search.
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status)) return Install{candidate};
  }
  return fail(
      "Mozaik was not found on this PC. Kerfloom Push looks for a Mozaik folder at the top of a drive, such as "
      "C:\\Mozaik. If Mozaik is somewhere else, send this message to Kerfloom support");
}

Result<Install> Find() { return findAmong(findCandidates(getEnv("KERFLOOM_MOZAIK_ROOT"))); }

std::string Install::currentJob() const {
  auto content = readFile(pathFromUtf8(joinPath(Root, "Settings/MozaikMRU.dat")));
  if (!content) return {};
  std::string_view text = *content;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The first line never names the job; CR LF and LF both end a line.
  size_t end = text.find('\n');
  // Each round drops the line before it: in "1\r\n\r\nKitchen\r\n" the first round finds a blank
  // line and the second returns "Kitchen". A file without a line break gives empty text.
  while (end != std::string_view::npos) {
    text.remove_prefix(end + 1);
    end = text.find('\n');
    // With no line break left, end is npos and substr takes the rest, so a last line without an
    // ending still counts.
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
  // A hit counts only when digits and points run right up to a closing quote: "Mozaik/12.3" gives
  // 12.3, while "Mozaik/12.3-beta" is passed over and the search goes on.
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
    Job job{entry.name, joinPath(jobsDir, entry.name), {}, 0, !current.empty() && equalFold(entry.name, current)};
    auto files = listFolder(job.Folder);
    if (!files) continue;
    std::optional<Nanoseconds> modified;
    for (const FolderEntry& file : *files) {
      if (file.directory || !roomFileNumber(file.name)) continue;
      // Room0.des adds no room, but its time still goes into the job's modification time below.
      if (!equalFold(file.name, "Room0.des")) ++job.Rooms;
      auto t = modifiedTime(pathFromUtf8(joinPath(job.Folder, file.name)));
      if (t && (!modified || *t > *modified)) modified = t;
    }
    // A folder without a room file whose time can be read is left out of the list.
    if (!modified) continue;
    job.Modified = localTime(*modified);
    jobs.push_back(std::move(job));
  }
  // The sort is stable, so jobs saved at the same time keep the listing's order by name.
  std::ranges::stable_sort(jobs, [](const Job& a, const Job& b) {
    if (a.Current != b.Current) return a.Current;
    return a.Modified.utc > b.Modified.utc;
  });
  return jobs;
}

}  // namespace kl::mozaik
