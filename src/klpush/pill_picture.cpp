/*
 * Draws the button's variants, joins them on one sheet, encodes that as PNG and writes it; the
 * first step that fails ends the work.
 */
#include "klpush/pill_picture.h"

#include <vector>

#include "base/file.h"
#include "base/text.h"
#include "pill/picture.h"

namespace kl::klpush {

Result<> writePillPicture(const std::string& path) {
  std::vector<pill::Image> pictures;
  // The scale changes slowest: normal and hovered at 1, then normal and hovered at 1.5.
  for (double scale : {1.0, 1.5}) {
    for (bool hover : {false, true}) pictures.push_back(pill::Picture(hover, scale));
  }
  auto png = pill::encodePng(pill::sheet(pictures));
  if (!png) return fail(png.error());
  if (auto written = writeOrdinaryFile(pathFromUtf8(path), *png); !written) {
    return fail(wrap(std::move(written.error()), "could not write the picture of the button to {}", path));
  }
  return {};
}

}  // namespace kl::klpush
