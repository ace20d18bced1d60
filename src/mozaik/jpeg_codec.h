#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mozaik/pictures.h"
#include "mozaik/shrink.h"
#include "mozaik/workspace.h"

// JPEG through libjpeg-turbo, whose SIMD code decodes a camera's picture in a third
// of the time of a portable decoder.
namespace kl::mozaik {

// Beyond this many pixels the conversion would need gigabytes.
constexpr std::int64_t kMostPixels = 100'000'000;

// Whether the bytes begin like a JPEG file.
bool isJpeg(std::string_view file);

// A decoded JPEG: the picture's own size, and how many of its pixels on a side each
// decoded pixel stands for (the pixels are decodedSize(picture, step)).
struct DecodedJpeg {
  Size picture;
  int step = 1;
};

// Decodes a JPEG into 8-bit RGB rows in `rgb`, refusing one of more than kMostPixels
// before any of it is decoded. A file that ends before its picture is refused too.
// CMYK and YCCK pictures are converted to RGB. When the longer side is at least twice
// `fit`, the library's scaled inverse DCT decodes it at a half, a quarter or an eighth
// of its size, the most that still leaves `fit` pixels on the longer side: a camera's
// picture sent at a fraction of its size then costs a fraction of the work and memory.
Result<DecodedJpeg> decodeJpeg(std::string_view file, Block& rgb, int fit = 0);

// A baseline JPEG of 8-bit RGB rows at `quality`, 4:2:0, with Huffman tables made
// for this picture. The output grows in `memory`; running out of it is an error.
Result<std::string> encodeJpeg(const std::uint8_t* rgb, Size size, int quality,
                               std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace kl::mozaik
