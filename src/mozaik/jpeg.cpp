#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <stb/stb_image.h>

#include "base/file.h"
#include "base/text.h"
#include "mozaik/jpeg_codec.h"
#include "mozaik/pictures.h"
#include "mozaik/shrink.h"

namespace kl::mozaik {
namespace {

constexpr int quality = 86;

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// The size a PNG header claims. The decoder refuses some huge PNGs as an unknown
// format, which would hide the reason.
bool pngSize(std::string_view file, std::int64_t& w, std::int64_t& h) {
  if (file.size() < 24 || !file.starts_with("\x89PNG\r\n\x1a\n") || file.substr(12, 4) != "IHDR") return false;
  auto be32 = [&](size_t at) {
    std::int64_t v = 0;
    for (size_t i = at; i < at + 4; ++i) v = (v << 8) | static_cast<unsigned char>(file[i]);
    return v;
  };
  w = be32(16);
  h = be32(20);
  return true;
}

// Whether a PNG marks a colour as transparent (a tRNS chunk before its pixels). The
// decoder's header check does not count that as alpha for grey and RGB pictures.
bool pngHasTransparency(std::string_view file) {
  if (!file.starts_with("\x89PNG\r\n\x1a\n")) return false;
  for (size_t at = 8; at + 8 <= file.size();) {
    std::uint64_t length = 0;
    for (size_t i = at; i < at + 4; ++i) length = (length << 8) | static_cast<unsigned char>(file[i]);
    std::string_view type = file.substr(at + 4, 4);
    if (type == "tRNS") return true;
    if (type == "IDAT") return false;
    at += 12 + length;
  }
  return false;
}

using StbPixels = std::unique_ptr<stbi_uc, StbFree>;

// Decodes a PNG into 8-bit RGB rows, drawn over white where it has transparency. The
// decoder takes its large buffers from the thread's workspace.
Result<Size> decodePng(std::string_view file, StbPixels& rgb) {
  const auto* bytes = reinterpret_cast<const stbi_uc*>(file.data());
  const int length = static_cast<int>(file.size());
  // The header first, so that a picture too large for memory is refused before any
  // of it is allocated. Each side may be up to 2^32 - 1, so the product is not formed.
  if (std::int64_t pw = 0, ph = 0; pngSize(file, pw, ph) && pw > 0 && ph > kMostPixels / pw) {
    return fail(tooManyPixels(pw, ph));
  }
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes, length, &w, &h, &channels)) {
    return fail("decode picture: {}", stbi_failure_reason());
  }
  if (w <= 0 || h <= 0) return fail("empty picture");
  if (static_cast<std::int64_t>(w) * h > kMostPixels) return fail(tooManyPixels(w, h));
  const bool alpha = channels == 2 || channels == 4 || pngHasTransparency(file);
  int decodedW = 0, decodedH = 0, decodedChannels = 0;
  rgb.reset(stbi_load_from_memory(bytes, length, &decodedW, &decodedH, &decodedChannels, alpha ? 4 : 3));
  if (!rgb) return fail("decode picture: {}", stbi_failure_reason());
  if (decodedW != w || decodedH != h) return fail("decode picture: its size changed while it was read");
  if (alpha) flattenOnWhite(rgb.get(), static_cast<std::int64_t>(w) * h);
  return Size{w, h};
}

unsigned shrinkThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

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
  if (!sizeError && size > static_cast<std::uintmax_t>(INT32_MAX)) return fail(tooLong);
  std::string& file = workspace.file;
  if (auto read = readFile(path, file); !read) return fail(wrap(std::move(read.error()), "open {}", Path));
  if (file.size() > static_cast<size_t>(INT32_MAX)) return fail(tooLong);

  StbPixels png;
  const bool jpeg = isJpeg(file);
  auto decoded = jpeg ? decodeJpeg(file, workspace.pixels) : decodePng(file, png);
  if (!decoded) return fail(std::move(decoded.error()));
  const Size from = *decoded;
  const Size to = outputSize(from, maxSide);
  const std::uint8_t* rgb = jpeg ? workspace.pixels.data() : png.get();
  if (to != from) {
    std::uint8_t* shrunk = workspace.shrunk.get(static_cast<size_t>(to.w) * to.h * 3);
    if (shrunk == nullptr) return fail("could not encode the picture as JPEG: not enough memory");
    boxAverage(rgb, from, to, shrunk, shrinkThreads());
    rgb = shrunk;
  }
  return encodeJpeg(rgb, to, quality);
}

}  // namespace kl::mozaik
