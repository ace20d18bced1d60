#pragma once

#include <string>

#include "base/error.h"

namespace kl::win32 {

// The short (8.3) form of a path, or "no short path". Where the drive keeps no short
// names, Windows gives the long path back.
Result<std::string> shortPath(const std::string& path);

}  // namespace kl::win32
