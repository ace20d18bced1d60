#pragma once

#include <cstdint>

// The steps between decoding a picture and encoding its JPEG.
namespace kl::mozaik {

struct Size {
  int w = 0;
  int h = 0;
  bool operator==(const Size&) const = default;
};

// The size that fits `maxSide` on the longer side, keeping the aspect ratio (each
// side rounded down, at least 1); a picture is never enlarged.
Size outputSize(Size picture, int maxSide);

// Draws RGBA pixels over opaque white, in place: the first `count` × 3 bytes become
// the RGB pixels.
void flattenOnWhite(std::uint8_t* pixels, std::int64_t count);

// Shrinks RGB pixels into `out` (to.w × to.h × 3 bytes): each output pixel is the
// mean, rounded down, of the source box it covers (at least one pixel). Bands of
// output rows go to up to `threads` threads; the result is the same for any number.
void boxAverage(const std::uint8_t* rgb, Size from, Size to, std::uint8_t* out, unsigned threads);

}  // namespace kl::mozaik
