#pragma once

#include <string>

#include "base/error.h"

namespace kl::klpush {

// --pill-png: the Mozaik button normal and pointed at, at scales 1 and 1.5, on one
// sheet written to `path` as PNG.
Result<> writePillPicture(const std::string& path);

}  // namespace kl::klpush
