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

// Decodes a JPEG into 8-bit RGB rows in `rgb`, refusing one of more than kMostPixels
// before any of it is decoded. A file that ends before its picture is refused too.
// CMYK and YCCK pictures are converted to RGB.
Result<Size> decodeJpeg(std::string_view file, Block& rgb);

// A baseline JPEG of 8-bit RGB rows at `quality`, 4:2:0, with Huffman tables made
// for this picture. The output grows in `memory`; running out of it is an error.
Result<std::string> encodeJpeg(const std::uint8_t* rgb, Size size, int quality,
                               std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace kl::mozaik
