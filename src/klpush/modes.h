#pragma once

#include <functional>
#include <string>

#include "app/source.h"
#include "klpush/flags.h"

namespace kl::klpush {

// The run modes, in the order they are tested: the first whose flag is set wins.
enum class Mode { version, uninstall, pillPicture, watch, pill, install, dump, window };

Mode chooseMode(const Flags& flags);

// Which program the window opens on. The two probes run only when the command line
// does not decide it.
struct SourceProbes {
  std::function<bool()> cabinetVisionInstalled;
  std::function<bool()> mozaikFound;
};
app::Source source(bool mozaikFlag, bool hasPositional, const SourceProbes& probes);

}  // namespace kl::klpush
