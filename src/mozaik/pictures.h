#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mozaik/install.h"
#include "mozaik/workspace.h"

namespace kl::mozaik {

// The size of a picture of more pixels than a push converts; an error that refuses
// such a picture carries it.
struct TooManyPixels {
  std::int64_t w = 0;
  std::int64_t h = 0;
};

// The refusal of a picture of more pixels than a push converts, with its size.
Error tooManyPixels(std::int64_t w, std::int64_t h);

// One picture of a job's rooms.
struct Picture {
  std::string Room;    // empty when it can't be told
  std::string Name;    // the name shown and sent
  std::string Path;    // the file
  std::string Source;  // "viewer" or "render"

  // The picture as a baseline JPEG (quality 86, 4:2:0) on white, shrunk to fit
  // `maxSide` pixels on its longer side.
  Result<std::string> JPEG(int maxSide) const;
  // The same, with the large buffers of an earlier conversion.
  Result<std::string> JPEG(int maxSide, Workspace& workspace) const;

  // Its size when its header tells more pixels than a push converts; none when it has
  // fewer, or when its header cannot be read (the conversion then says why).
  std::optional<TooManyPixels> TooLarge() const;

  bool operator==(const Picture&) const = default;
};

// The viewer pictures of both folders, then the newest render of every view.
std::vector<Picture> Pictures(const Job& job);

// Whether a file name ends in .png, .jpg or .jpeg, in any letter case.
bool isPicture(std::string_view fileName);

// For every room and picture name the newest run's picture, the room rendered last first.
std::vector<Picture> renders(const Job& job);

// "Render" and what is left of the picture name once the room name and the word
// "render" are taken from its front.
std::string renderName(std::string_view roomName, std::string_view pictureName);

}  // namespace kl::mozaik
