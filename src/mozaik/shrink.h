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

// The size of a picture decoded with each pixel standing for `step` × `step` of its
// own (the last ones for what is left).
Size decodedSize(Size picture, int step);

// Shrinks a picture of size `from` into `out` (to.w × to.h × 3 bytes): each output
// pixel is the mean, rounded down, of the picture's box it covers (at least one
// pixel). `rgb` holds the picture decoded at decodedSize(from, step); a decoded pixel
// counts for as many of the box's pixels as it stands for, so that a picture decoded
// smaller gives the means of the whole one, as near as its decoder made each pixel
// the mean of its square. Bands of output rows go to up to `threads` threads; the
// result is the same for any number.
void boxAverage(const std::uint8_t* rgb, Size from, Size to, std::uint8_t* out, unsigned threads, int step = 1);

}  // namespace kl::mozaik
