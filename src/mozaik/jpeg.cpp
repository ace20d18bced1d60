/*
 * Reads a picture file whole, decodes it to RGB rows, averages them down if needed and encodes a
 * JPEG. The bytes and pixels stay in the workspace until encoding ends. Conversions running at
 * once therefore need separate workspaces.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "base/cores.h"
#include "base/file.h"
#include "base/text.h"
#include "mozaik/jpeg_codec.h"
#include "mozaik/pictures.h"
#include "mozaik/png_decode.h"
#include "mozaik/shrink.h"

namespace kl::mozaik {
namespace {

constexpr int quality = 86;

unsigned shrinkThreads() { return std::clamp(usableCores(), 1u, 8u); }

}  // namespace

Result<std::string> Picture::JPEG(int maxSide) const {
  Workspace workspace;
  return JPEG(maxSide, workspace);
}

Result<std::string> Picture::JPEG(int maxSide, Workspace& workspace) const {
  // The decoders take at most 2 GB, so a longer file is refused before it fills memory.
  const std::filesystem::path path = pathFromUtf8(Path);
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
  const Error tooLong("decode picture: the file is too long");
  // A failed size query falls through, so the read reports the error; the length is checked again
  // afterwards.
  if (!sizeError && size > static_cast<std::uintmax_t>(INT32_MAX)) return fail(tooLong);
  std::string& file = workspace.file;
  if (auto read = readFile(path, file); !read) return fail(wrap(std::move(read.error()), "open {}", Path));
  if (file.size() > static_cast<size_t>(INT32_MAX)) return fail(tooLong);

  DecodedJpeg decoded;
  if (isJpeg(file)) {
    auto jpeg = decodeJpeg(file, workspace.pixels, maxSide);
    if (!jpeg) return fail(std::move(jpeg.error()));
    decoded = *jpeg;
  } else {
    auto png = decodePng(file, workspace.pixels);
    if (!png) return fail(std::move(png.error()));
    decoded.picture = *png;
  }
  const Size from = decoded.picture;
  const Size to = outputSize(from, maxSide);
  const std::uint8_t* rgb = workspace.pixels.data();
  // Equal sizes imply step 1, since a larger step needs a longer side of at least twice maxSide.
  if (to != from) {
    std::uint8_t* shrunk = workspace.shrunk.get(static_cast<size_t>(to.w) * to.h * 3);
    if (shrunk == nullptr) return fail("could not encode the picture as JPEG: not enough memory");
    // With maxSide 1000, a 4000 by 3000 JPEG decodes at step 4 to 1000 by 750, but `from` stays
    // 4000 by 3000.
    boxAverage(rgb, from, to, shrunk, shrinkThreads(), decoded.step);
    rgb = shrunk;
  }
  return encodeJpeg(rgb, to, quality);
}

}  // namespace kl::mozaik
