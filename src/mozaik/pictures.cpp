/*
 * Lists the pictures of a job: the viewer files of two folders first, then one render per room and
 * view. renders gathers the run folders into a map by room, in which each view keeps the file of
 * its latest run, and then puts the rooms in order. Run folder names begin with a time stamp, year
 * first, so comparing them as text compares their times. A folder that can't be listed adds
 * nothing.
 */
#include "mozaik/pictures.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "mozaik/files.h"
#include "mozaik/patterns.h"

namespace kl::mozaik {
namespace {

// The part of the name from its last "." on, unless a separator follows it.
std::string_view extension(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot inside a folder name is no extension: "a.b/c" gives an empty one.
  if (dot == std::string_view::npos || name.find_first_of("\\/", dot) != std::string_view::npos) return {};
  return name.substr(dot);
}

std::string_view baseName(std::string_view name) { return name.substr(0, name.size() - extension(name).size()); }

// The empty folder of a new View sorts before every run name, so the first picture found fills it.
struct View {
  std::string folder;
  std::string file;
};

// newestFolder and name come from the room's latest run even when that run holds no pictures,
// while views can come from several runs.
struct RenderedRoom {
  std::string newestFolder;
  std::string name;
  std::map<std::string, View> views;  // by picture base name, in byte order
};

}  // namespace

bool isPicture(std::string_view fileName) {
  std::string ext = toLower(extension(fileName));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

std::string renderName(std::string_view roomName, std::string_view pictureName) {
  // Trimmed before each match, because foldedPrefix compares from the first byte. For the room
  // "Kitchen", "Kitchen render 2" becomes "Render 2" and "Kitchen" becomes "Render".
  std::string_view rest = trimSpace(pictureName);
  if (!roomName.empty()) {
    if (auto n = foldedPrefix(rest, roomName)) rest = trimSpace(rest.substr(*n));
  }
  if (auto n = foldedPrefix(rest, "render")) rest = trimSpace(rest.substr(*n));
  return rest.empty() ? "Render" : "Render " + std::string(rest);
}

std::vector<Picture> renders(const Job& job) {
  std::string rendersDir = joinPath(job.Folder, "Renders");
  auto runs = listFolder(rendersDir);
  if (!runs) return {};
  std::map<std::string, RenderedRoom> rooms;  // by room number as written
  for (const FolderEntry& run : *runs) {
    if (!run.directory) continue;
    auto parsed = parseRenderFolder(run.name);
    if (!parsed) continue;
    // Creates the room on its first run, before any picture is known; rooms left without views are
    // dropped further down.
    RenderedRoom& room = rooms[parsed->room];
    if (run.name > room.newestFolder) {
      room.newestFolder = run.name;
      room.name = std::string(trimSpace(parsed->roomName));
    }
    auto files = listFolder(joinPath(rendersDir, run.name));
    if (!files) continue;
    for (const FolderEntry& file : *files) {
      if (file.directory || !isPicture(file.name)) continue;
      View& view = room.views[std::string(baseName(file.name))];
      // Strictly later runs replace a view, so the order of listing runs doesn't matter. When one
      // run holds both "a.png" and "a.jpg", they share the key "a" and the file listed first
      // stays.
      if (run.name > view.folder) view = {run.name, file.name};
    }
  }
  // Points into the map's own elements, so `rooms` must not change until the pictures are built.
  std::vector<const RenderedRoom*> order;
  for (const auto& [number, room] : rooms) {
    if (!room.views.empty()) order.push_back(&room);
  }
  std::ranges::stable_sort(
      order, [](const RenderedRoom* a, const RenderedRoom* b) { return a->newestFolder > b->newestFolder; });
  std::vector<Picture> pictures;
  for (const RenderedRoom* room : order) {
    for (const auto& [picture, view] : room->views) {
      pictures.push_back({room->name, renderName(room->name, picture),
                          joinPath(joinPath(rendersDir, view.folder), view.file), "render"});
    }
  }
  return pictures;
}

std::vector<Picture> Pictures(const Job& job) {
  std::vector<Picture> pictures;
  for (std::string_view folderName : {"2D3DViewerPictures", "Pictures"}) {
    std::string folder = joinPath(job.Folder, folderName);
    auto files = listFolder(folder);
    if (!files) continue;
    for (const FolderEntry& file : *files) {
      if (file.directory || !isPicture(file.name)) continue;
      std::string_view base = baseName(file.name);
      // Starts with no room and the full base name, which stand when the name doesn't parse. "Room
      // 2 - Top" replaces them with room "2" and the name "Top view".
      Picture picture{"", std::string(base), joinPath(folder, file.name), "viewer"};
      if (auto viewer = parseViewerName(base)) {
        picture.Room = viewer->room;
        picture.Name = viewer->view + " view";
      }
      pictures.push_back(std::move(picture));
    }
  }
  std::ranges::move(renders(job), std::back_inserter(pictures));
  return pictures;
}

}  // namespace kl::mozaik
