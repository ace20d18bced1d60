#pragma once

#include <windows.h>

#include <optional>

#include "base/handle_win32.h"
#include "pill/picture.h"

namespace kl::pill {

// The button drawn into GDI objects: a memory context with a DIB section selected into
// it, both freed (and the previous bitmap put back) when this goes.
class Rendered {
 public:
  Rendered(win32::DcHandle dc, win32::BitmapHandle bitmap, win32::Selected selected, void* bits, int width, int height);

  HDC dc() const { return dc_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }
  // The DIB section's pixels as an image (red and blue put back in their order).
  Image image() const;

 private:
  // Freed in reverse: the selection first, then the bitmap, then the context.
  win32::DcHandle dc_;
  win32::BitmapHandle bitmap_;
  win32::Selected selected_;
  void* bits_;
  int width_;
  int height_;
};

// Draws the button for this pointer state and scale; none when Windows refuses a
// drawing object.
std::optional<Rendered> render(bool hover, double scale);

// Draws the button and hands the picture to the layered window `window`, keeping its
// position. When drawing fails the window keeps its last picture.
void paint(HWND window, bool hover, double scale);

}  // namespace kl::pill
