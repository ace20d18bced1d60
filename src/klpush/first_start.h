#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "install/platform.h"

namespace kl::klpush {

// What the window mode does about the install when it starts: a copy that is not the
// installed one closes the Mozaik button and installs, and gives the places that now
// have a button (the Cabinet Vision releases, then "Mozaik"); the installed copy makes
// sure the Mozaik button's keeper runs and gives none.
Result<std::vector<std::string>> installOnFirstStart(const install::Platform& platform);

}  // namespace kl::klpush
