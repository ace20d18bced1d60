/*
 * Draws the button off screen and hands the pixels to its layered window. render() sizes a 32-bit
 * bitmap from the scale and has drawButton() fill it; the Rendered it returns owns the context and
 * the bitmap, so both last through the UpdateLayeredWindow call in paint() and are freed after it.
 */
#include "pill/win32/paint.h"

#include <utility>

namespace kl::pill {

Rendered::Rendered(HDC dc, HBITMAP bitmap, HGDIOBJ previous, void* bits, int width, int height)
    : dc_(dc), bitmap_(bitmap), previous_(previous), bits_(bits), width_(width), height_(height) {}

// With dc_ nulled, the source's destructor returns early and does not free the objects a second
// time.
Rendered::Rendered(Rendered&& other) noexcept
    : dc_(std::exchange(other.dc_, nullptr)),
      bitmap_(std::exchange(other.bitmap_, nullptr)),
      previous_(std::exchange(other.previous_, nullptr)),
      bits_(std::exchange(other.bits_, nullptr)),
      width_(other.width_),
      height_(other.height_) {}

Rendered::~Rendered() {
  if (dc_ == nullptr) return;
  // A bitmap cannot be deleted properly while it is selected into a context, so the previous one
  // goes back first.
  SelectObject(dc_, previous_);
  DeleteObject(bitmap_);
  DeleteDC(dc_);
}

Image Rendered::image() const {
  const auto* bgra = static_cast<const std::uint8_t*>(bits_);
  Image image{width_, height_, std::vector<std::uint8_t>(bgra, bgra + static_cast<size_t>(width_) * height_ * 4)};
  // The bitmap holds blue, green, red, alpha: bytes 10, 20, 30, 255 become 30, 20, 10, 255.
  for (size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
  return image;
}

std::optional<Rendered> render(bool hover, double scale) {
  const Geometry g = geometryAt(scale);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  if (dc == nullptr) return std::nullopt;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = g.width;
  info.bmiHeader.biHeight = -g.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    DeleteDC(dc);
    return std::nullopt;
  }
  HGDIOBJ previous = SelectObject(dc, bitmap);
  // At four bytes a pixel the rows need no padding, so width * height * 4 is the whole buffer.
  drawButton(hover, scale, {static_cast<std::uint8_t*>(bits), static_cast<size_t>(g.width) * g.height * 4});
  return Rendered(dc, bitmap, previous, bits, g.width, g.height);
}

void paint(HWND window, bool hover, double scale) {
  auto picture = render(hover, scale);
  if (!picture) return;
  SIZE size{picture->width(), picture->height()};
  POINT origin{0, 0};
  // The constant 255 leaves the alpha of each pixel as drawn.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  UpdateLayeredWindow(window, nullptr, nullptr, &size, picture->dc(), &origin, 0, &blend, ULW_ALPHA);
}

}  // namespace kl::pill
