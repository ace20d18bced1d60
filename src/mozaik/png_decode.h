#pragma once

#include <string_view>

#include "base/error.h"
#include "mozaik/shrink.h"
#include "mozaik/workspace.h"

namespace kl::mozaik {

// Decodes a PNG into 8-bit RGB rows in `rgb`, drawn over white where it has
// transparency, refusing one of more pixels than a push converts before any of it is
// decoded. The common kinds (8-bit grey, RGB and either with alpha, not interlaced)
// are inflated by zlib row by row straight into `rgb`; the rest go through a
// portable decoder.
Result<Size> decodePng(std::string_view file, Block& rgb);

}  // namespace kl::mozaik
