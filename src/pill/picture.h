#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kl::pill {

// The button's measures at one scale (the host window's DPI divided by 96).
struct Geometry {
  int width = 0;  // the whole picture
  int height = 0;
  int margin = 0;  // around the pill, room for its shadow
  int markHeight = 0;
};
Geometry geometryAt(double scale);

// A picture, row by row from the top, four bytes a pixel: red, green, blue, alpha,
// the colours premultiplied by alpha.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Coverage values row by row: bytes from 0 to 255 for the decoded logo, fractions
// from 0 to 1 for a scaled mark. Empty (0 × 0) when there is none.
template <class T>
struct Grid {
  int width = 0;
  int height = 0;
  std::vector<T> values;

  T at(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};
using Coverage = Grid<std::uint8_t>;
using Mark = Grid<double>;

// The alpha of a PNG, cropped to the box of its visible pixels (alpha 9 or more).
// A picture without a visible pixel gives an empty coverage.
Result<Coverage> decodeLogo(std::string_view png);

// The logo's coverage box-averaged to `height` rows, its width following the logo's
// proportions. Empty when there is no logo or the height is not positive.
Mark scaleMark(const Coverage& logo, int height);

// A logo mark decoded from its PNG once. One that cannot be decoded says so in the log
// and gives no mark.
class Logo {
 public:
  explicit Logo(std::string_view png);
  Mark at(int height) const { return scaleMark(coverage_, height); }

 private:
  Coverage coverage_;
};

// The program's own logo, decoded on first use in the process, at `height`.
Mark markAt(int height);

// Draws the button into `bgra`, which holds geometryAt(scale)'s width × height pixels
// in the layout of a top-down 32-bit DIB section: blue, green, red, alpha, the colours
// premultiplied.
void drawButton(bool hover, double scale, std::span<std::uint8_t> bgra);

// The button's picture as an image.
Image Picture(bool hover, double scale);

// The pictures in one row on light grey, 20 pixels apart and from every edge, each
// laid over the background by its own alpha. The result is opaque.
Image sheet(std::span<const Image> pictures);

// The image as a PNG file's bytes.
Result<std::string> encodePng(const Image& image);

}  // namespace kl::pill
