#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "base/file.h"
#include "base/text.h"
#include "mozaik/pictures.h"
#include "mozaik/shrink.h"

namespace kl::mozaik {
namespace {

// A decoded picture takes four bytes a pixel and its 16-bit form twice that: beyond
// this the conversion would need gigabytes.
constexpr std::int64_t maxPixels = 100'000'000;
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

Error tooManyPixels(std::int64_t w, std::int64_t h) {
  return errorf("the picture is {} by {} pixels, more than the {} million pixels a push converts", w, h,
                maxPixels / 1'000'000);
}

void appendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

Result<std::string> Picture::JPEG(int maxSide) const {
  // The decoder takes at most 2 GB, so a longer file is refused before it fills memory.
  const std::filesystem::path path = pathFromUtf8(Path);
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
  const Error tooLong("decode picture: the file is too long");
  if (!sizeError && size > static_cast<std::uintmax_t>(INT32_MAX)) return fail(tooLong);
  auto file = readFile(path);
  if (!file) return fail(wrap(std::move(file.error()), "open {}", Path));
  if (file->size() > static_cast<size_t>(INT32_MAX)) return fail(tooLong);
  const auto* bytes = reinterpret_cast<const stbi_uc*>(file->data());
  const int length = static_cast<int>(file->size());

  // The header first, so that a picture too large for memory is refused before any
  // of it is allocated.
  // Each side may be up to 2^32 - 1, so the product is not formed.
  if (std::int64_t pw = 0, ph = 0; pngSize(*file, pw, ph) && pw > 0 && ph > maxPixels / pw) {
    return fail(tooManyPixels(pw, ph));
  }
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes, length, &w, &h, &channels)) {
    return fail("decode picture: {}", stbi_failure_reason());
  }
  if (w <= 0 || h <= 0) return fail("empty picture");
  if (static_cast<std::int64_t>(w) * h > maxPixels) return fail(tooManyPixels(w, h));
  const bool alpha = channels == 2 || channels == 4 || pngHasTransparency(*file);
  int decodedW = 0, decodedH = 0, decodedChannels = 0;
  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_memory(bytes, length, &decodedW, &decodedH, &decodedChannels, alpha ? 4 : 3));
  if (!pixels) return fail("decode picture: {}", stbi_failure_reason());
  if (decodedW != w || decodedH != h) return fail("decode picture: its size changed while it was read");
  file->clear();
  file->shrink_to_fit();

  if (alpha) flattenOnWhite(pixels.get(), static_cast<std::int64_t>(w) * h);
  Size to = outputSize({w, h}, maxSide);
  std::vector<stbi_uc> shrunk;
  const stbi_uc* rgb = pixels.get();
  if (to.w != w || to.h != h) {
    shrunk = boxAverage(pixels.get(), {w, h}, to);
    pixels.reset();
    rgb = shrunk.data();
  }
  std::string jpeg;
  if (!stbi_write_jpg_to_func(appendBytes, &jpeg, to.w, to.h, 3, rgb, quality)) {
    return fail("could not encode the picture as JPEG");
  }
  return jpeg;
}

}  // namespace kl::mozaik
