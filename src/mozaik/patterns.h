#pragma once

#include <optional>
#include <string>
#include <string_view>

// The name patterns of Mozaik's files, matched as Windows compares file names where
// letter case does not count.
namespace kl::mozaik {

// "Room<n>.des" in any letter case: the digits of n, as written.
std::optional<std::string> roomFileNumber(std::string_view name);

// "Room<n>plan.dxf" or "Room<n>elevation<a>_<b>.dxf" in any letter case: the digits of n.
std::optional<std::string> drawingRoomNumber(std::string_view name);

// A render run's folder: "<yyyy-mm-dd> T<digits and hyphens> #<room> <room name>".
struct RenderFolder {
  std::string room;
  std::string roomName;
};
std::optional<RenderFolder> parseRenderFolder(std::string_view name);

// A viewer picture's base name "Room <room> - <view>" ("room " in any letter case,
// the view without hyphens).
struct ViewerName {
  std::string room;
  std::string view;
};
std::optional<ViewerName> parseViewerName(std::string_view baseName);

// The length in bytes of the beginning of `text` that equals `prefix` ignoring
// letter case, or nothing when `text` does not begin with it.
std::optional<size_t> foldedPrefix(std::string_view text, std::string_view prefix);

}  // namespace kl::mozaik
