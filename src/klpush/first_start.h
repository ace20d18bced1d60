#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "install/platform.h"

namespace kl::klpush {

// What a window process did about the install as it started.
struct FirstStart {
  std::vector<std::string> places;  // the Cabinet Vision releases, then "Mozaik", that got a button
  bool handedOver = false;          // the newer installed program was started instead; this one ends
};

// What the window mode does about the install when it starts: a copy that is not the
// installed one closes the Mozaik button and installs, and gives the places that now
// have a button; the installed copy makes sure the Mozaik button's keeper runs. A copy
// older than the installed program starts that program with its own arguments `args`
// (argument 0 aside) instead.
Result<FirstStart> installOnFirstStart(const install::Platform& platform, const std::vector<std::string>& args);

}  // namespace kl::klpush
