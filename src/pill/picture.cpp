/*
 * Paints the button in software and turns pictures into PNG bytes. drawButton computes each pixel
 * of pill and shadow from a distance function, then blends in the white mark, which comes from the
 * embedded logo's alpha: decoded and cropped once, then box-averaged to the wanted height on each
 * call. Picture wraps the same drawing as an RGBA image, and sheet lays several such images side
 * by side. Colours stay premultiplied by alpha from drawButton through sheet, and the blending
 * steps depend on that.
 */
#include "pill/picture.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "config/log.h"
#include "pill/logo.h"

namespace kl::pill {
namespace {

struct Colour {
  double red, green, blue;
};
constexpr Colour kPill{23, 83, 26};        // #17531a
constexpr Colour kPillHover{31, 107, 35};  // #1f6b23
constexpr double kShadowOpacity = 0.3;
constexpr std::uint8_t kVisible = 9;  // the least alpha that counts as part of the logo
constexpr std::uint8_t kSheetGrey = 240;
constexpr int kSheetGap = 20;

int scaled(double value, double scale) { return static_cast<int>(std::round(value * scale)); }

// The pill as a rounded box; distance() is negative inside.
struct Pill {
  double left, top, halfWidth, halfHeight, radius;

  // Moving the point relative to the centre and taking absolute values folds all four corners into
  // one. Beyond the inner box the first term measures the way to a corner's centre; inside it the
  // second term gives the negative depth. At scale 1 the centre (33, 24) gives -14 and the top
  // edge point (33, 10) gives 0.
  double distance(double x, double y) const {
    double qx = std::abs(x - left - halfWidth) - (halfWidth - radius);
    double qy = std::abs(y - top - halfHeight) - (halfHeight - radius);
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - radius;
  }
};

// Rounds to nearest; the value must lie between 0 and 255, since nothing is clamped here.
std::uint8_t byte(double value) { return static_cast<std::uint8_t>(value + 0.5); }

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

void appendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

Geometry geometryAt(double scale) {
  return {scaled(66, scale), scaled(48, scale), scaled(10, scale), scaled(11.5, scale)};
}

Result<Coverage> decodeLogo(std::string_view png) {
  int w = 0, h = 0, channels = 0;
  // The last argument asks for four channels whatever the file holds, so alpha is at byte 3 of
  // each pixel.
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                                                 static_cast<int>(png.size()), &w, &h, &channels, 4));
  if (!pixels) return fail("decode the PNG picture: {}", stbi_failure_reason());
  auto alpha = [&](int x, int y) { return pixels.get()[(static_cast<size_t>(y) * w + x) * 4 + 3]; };
  // The box starts inside out, so the first visible pixel sets all four sides; right still at -1
  // afterwards means that none was found.
  int left = w, top = h, right = -1, bottom = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (alpha(x, y) < kVisible) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  Coverage logo;
  if (right < 0) return logo;
  logo.width = right - left + 1;
  logo.height = bottom - top + 1;
  logo.values.reserve(static_cast<size_t>(logo.width) * logo.height);
  for (int y = top; y <= bottom; ++y) {
    // Fainter pixels inside the box keep their alpha; the threshold only decides where the box
    // ends.
    for (int x = left; x <= right; ++x) logo.values.push_back(alpha(x, y));
  }
  return logo;
}

Mark scaleMark(const Coverage& logo, int height) {
  if (logo.width <= 0 || logo.height <= 0 || height <= 0) return {};
  const int width = static_cast<int>(std::round(static_cast<double>(height) * logo.width / logo.height));
  // A very narrow logo can round to no columns at all, which counts as no mark.
  if (width <= 0) return {};
  // The source cells of output cell i along a side of `from` cells scaled to `to`: at
  // least one, and past the logo's edge only when scaling up.
  auto span = [](int i, int from, int to) {
    // Integer division makes neighbouring spans meet without gaps when shrinking: 5 cells to 2
    // gives 0–2 and 2–5. When enlarging, 2 cells to 3 gives 0–1, 0–1 and 1–2, so a source cell is
    // repeated.
    long long first = static_cast<long long>(i) * from / to;
    long long end = std::max(static_cast<long long>(i + 1) * from / to, first + 1);
    return std::pair{first, end};
  };
  Mark mark{width, height, {}};
  mark.values.reserve(static_cast<size_t>(width) * height);
  for (int i = 0; i < height; ++i) {
    auto [row, rowEnd] = span(i, logo.height, height);
    for (int j = 0; j < width; ++j) {
      auto [column, columnEnd] = span(j, logo.width, width);
      double sum = 0;
      for (long long y = row; y < rowEnd && y < logo.height; ++y) {
        for (long long x = column; x < columnEnd && x < logo.width; ++x) {
          sum += logo.at(static_cast<int>(x), static_cast<int>(y));
        }
      }
      double cells = static_cast<double>((rowEnd - row) * (columnEnd - column));
      // The mean alpha, divided by 255, becomes an opacity from 0 to 1.
      mark.values.push_back(sum / cells / 255);
    }
  }
  return mark;
}

Logo::Logo(std::string_view png) {
  auto decoded = decodeLogo(png);
  if (decoded) {
    coverage_ = std::move(*decoded);
  } else {
    // coverage_ stays 0 × 0, so scaleMark returns an empty mark and the button is drawn without
    // one.
    config::Log("the logo for the Mozaik button could not be read: {}", decoded.error());
  }
}

Mark markAt(int height) {
  // The static is built on the first call and kept for the life of the process, so a decoding
  // failure is logged once and not at every drawing.
  static const Logo logo(embeddedLogo());
  return logo.at(height);
}

void drawButton(bool hover, double scale, std::span<std::uint8_t> bgra) {
  const Geometry g = geometryAt(scale);
  const double pillWidth = g.width - 2 * g.margin;
  const double pillHeight = g.height - 2 * g.margin;
  const Pill pill{static_cast<double>(g.margin), static_cast<double>(g.margin), pillWidth / 2, pillHeight / 2,
                  pillHeight / 2};
  const double shadowDrop = 2 * scale;
  const double fade = 0.85 * g.margin;
  const Colour colour = hover ? kPillHover : kPill;

  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      // Distance is taken at the pixel's centre, which smooths the edge: a centre on the outline
      // gives 0.5, and one half a pixel or more inside gives 1.
      const double c = std::clamp(0.5 - pill.distance(cx, cy), 0.0, 1.0);
      // Looking up a point shadowDrop higher moves the same shape down by that much.
      const double s = pill.distance(cx, cy - shadowDrop);
      const double fading = std::clamp(1 - s / fade, 0.0, 1.0);
      // Full strength under the shape, then a quadratic fall to nothing at the distance fade:
      // halfway out, 0.3 × 0.5 × 0.5 = 0.075.
      const double shadow = s < 0 ? kShadowOpacity : kShadowOpacity * fading * fading;
      // The pill lies over the shadow, which shows only through the part the pill leaves
      // uncovered. The shadow is black, so it adds to alpha but not to the colours below.
      const double alpha = shadow * (1 - c) + c;
      std::uint8_t* p = &bgra[(static_cast<size_t>(y) * g.width + x) * 4];
      p[0] = byte(colour.blue * c);
      p[1] = byte(colour.green * c);
      p[2] = byte(colour.red * c);
      p[3] = byte(255 * alpha);
    }
  }

  // The mark goes toward white at each pixel's own opacity, so it stays premultiplied.
  const Mark mark = markAt(g.markHeight);
  if (mark.width <= 0) return;
  const int left = (g.width - mark.width) / 2;
  const int top = (g.height - mark.height) / 2;
  for (int i = 0; i < mark.height; ++i) {
    for (int j = 0; j < mark.width; ++j) {
      const double v = mark.at(j, i);
      const int x = left + j, y = top + i;
      // A mark larger than the picture gets a negative left or top, so pixels outside the buffer
      // must be skipped.
      if (v == 0 || x < 0 || y < 0 || x >= g.width || y >= g.height) continue;
      std::uint8_t* p = &bgra[(static_cast<size_t>(y) * g.width + x) * 4];
      const double a = p[3];
      // Premultiplied white equals the alpha itself, so each colour moves toward a and can't
      // exceed it. With a = 255, a colour of 83 and v = 0.5, the result is 169; alpha stays as it
      // was.
      for (int k = 0; k < 3; ++k) p[k] = byte((a - p[k]) * v + p[k]);
    }
  }
}

Image Picture(bool hover, double scale) {
  const Geometry g = geometryAt(scale);
  Image image{g.width, g.height, std::vector<std::uint8_t>(static_cast<size_t>(g.width) * g.height * 4)};
  drawButton(hover, scale, image.rgba);
  // drawButton writes blue first, while an Image holds red first.
  for (size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
  return image;
}

Image sheet(std::span<const Image> pictures) {
  // The width starts with the left gap and each picture adds itself and a gap: two of 66 × 48 make
  // a sheet of 192 × 88. No pictures give a grey 20 × 40.
  Image out{kSheetGap, 0, {}};
  for (const Image& p : pictures) {
    out.width += p.width + kSheetGap;
    out.height = std::max(out.height, p.height);
  }
  out.height += 2 * kSheetGap;
  out.rgba.assign(static_cast<size_t>(out.width) * out.height * 4, kSheetGrey);
  for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;

  int left = kSheetGap;
  for (const Image& p : pictures) {
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        // The source colour is added as it is, since its alpha is already in it; only the
        // background is scaled, with 127 added to round. Black at alpha 77 over 240 gives 168.
        const std::uint8_t* s = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
        std::uint8_t* d = &out.rgba[(static_cast<size_t>(y + kSheetGap) * out.width + left + x) * 4];
        // Premultiplied source over an opaque background.
        for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(s[k] + (d[k] * (255 - s[3]) + 127) / 255);
      }
    }
    left += p.width + kSheetGap;
  }
  return out;
}

Result<std::string> encodePng(const Image& image) {
  std::string png;
  // The last argument is the row length in bytes; rows follow each other without padding.
  if (!stbi_write_png_to_func(appendBytes, &png, image.width, image.height, 4, image.rgba.data(), image.width * 4)) {
    return fail("could not encode the picture as PNG");
  }
  return png;
}

}  // namespace kl::pill
