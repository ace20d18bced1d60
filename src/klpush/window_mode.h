#pragma once

#include <string>
#include <vector>

#include "klpush/flags.h"

namespace kl::klpush {

// The default mode: the push window (or, with --serve, only its page). `args` is the
// whole command line as received, argument 0 included. Returns the exit status.
int runWindowMode(const Flags& flags, const std::vector<std::string>& args);

}  // namespace kl::klpush
