#include "pill/win32/paint.h"

#include <utility>

namespace kl::pill {

Rendered::Rendered(win32::DcHandle dc, win32::BitmapHandle bitmap, win32::Selected selected, void* bits, int width,
                   int height)
    : dc_(std::move(dc)),
      bitmap_(std::move(bitmap)),
      selected_(std::move(selected)),
      bits_(bits),
      width_(width),
      height_(height) {}

Image Rendered::image() const {
  const auto* bgra = static_cast<const std::uint8_t*>(bits_);
  Image image{width_, height_, std::vector<std::uint8_t>(bgra, bgra + static_cast<size_t>(width_) * height_ * 4)};
  // The bitmap holds blue, green, red, alpha: bytes 10, 20, 30, 255 become 30, 20, 10, 255.
  for (size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
  return image;
}

std::optional<Rendered> render(bool hover, double scale) {
  const Geometry g = geometryAt(scale);
  win32::DcHandle dc;
  {
    win32::ScreenDc screen(GetDC(nullptr));
    dc.reset(CreateCompatibleDC(screen.get()));
  }
  if (!dc) return std::nullopt;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = g.width;
  info.bmiHeader.biHeight = -g.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  win32::BitmapHandle bitmap(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || bits == nullptr) return std::nullopt;
  win32::Selected selected = win32::select(dc.get(), bitmap.get());
  drawButton(hover, scale, {static_cast<std::uint8_t*>(bits), static_cast<size_t>(g.width) * g.height * 4});
  return Rendered(std::move(dc), std::move(bitmap), std::move(selected), bits, g.width, g.height);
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
