/*
 * Reads a job's folder to tell whether an .opt file holds the marker, how many drawings were
 * exported and how many room files were saved after them. ExportedDrawings walks the two drawing
 * folders first, keeping the earliest time for each room, then compares the room files with those
 * times. Folders and files that can't be read are passed over, so the results rest on what could
 * be read.
 */
#include "mozaik/drawings.h"

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/text.h"
#include "mozaik/files.h"
#include "mozaik/patterns.h"

namespace kl::mozaik {
namespace {

constexpr std::string_view marker = "<OptimizeSheet";

// The marker as UTF-16 little-endian: each character followed by a zero byte.
std::string wideMarker() {
  std::string wide;
  for (char c : marker) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return wide;
}

}  // namespace

bool Optimized(const Job& job) {
  auto entries = listFolder(job.Folder);
  if (!entries) return false;
  static const std::string wide = wideMarker();
  for (const FolderEntry& entry : *entries) {
    if (!entry.name.ends_with(".opt")) continue;
    auto content = readFile(pathFromUtf8(joinPath(job.Folder, entry.name)));
    if (!content) continue;
    // The plain search finds the marker in single-byte text and UTF-8; in UTF-16 the zero bytes
    // between the characters hide it, so the wide form is looked for too.
    if (content->find(marker) != std::string::npos || content->find(wide) != std::string::npos) return true;
  }
  return false;
}

Drawings ExportedDrawings(const Job& job) {
  Drawings drawings;
  std::map<std::string, Nanoseconds> earliest;  // by room number as written
  std::optional<Nanoseconds> latest;
  for (std::string_view kind : {"Plans", "Elevations"}) {
    std::string folder = joinPath(joinPath(job.Folder, "DXFs"), kind);
    auto entries = listFolder(folder);
    if (!entries) continue;
    for (const FolderEntry& entry : *entries) {
      if (entry.directory) continue;
      auto room = drawingRoomNumber(entry.name);
      if (!room) continue;
      auto t = modifiedTime(pathFromUtf8(joinPath(folder, entry.name)));
      if (!t) continue;
      ++(kind == "Plans" ? drawings.Plans : drawings.Elevations);
      if (!latest || *t > *latest) latest = t;
      // try_emplace leaves an existing time alone, so for a room seen at 10:00 and then at 9:00
      // the next line lowers it to 9:00.
      auto [it, added] = earliest.try_emplace(*room, *t);
      if (!added && *t < it->second) it->second = *t;
    }
  }
  drawings.Rooms = static_cast<int>(earliest.size());
  if (latest) drawings.Exported = localTime(*latest);
  // Without a dated drawing there is nothing to compare the room files with, so Changed stays 0.
  if (earliest.empty()) return drawings;
  auto entries = listFolder(job.Folder);
  if (!entries) return drawings;
  for (const FolderEntry& entry : *entries) {
    if (entry.directory) continue;
    auto room = roomFileNumber(entry.name);
    if (!room) continue;
    auto drawn = earliest.find(*room);
    if (drawn == earliest.end()) continue;
    auto saved = modifiedTime(pathFromUtf8(joinPath(job.Folder, entry.name)));
    // For a room first drawn at 10:00:00, a save at 10:01:00 does not count and one at 10:01:01
    // does.
    if (saved && *saved > drawn->second + std::chrono::seconds(60)) ++drawings.Changed;
  }
  return drawings;
}

}  // namespace kl::mozaik
