#pragma once

#include <string>
#include <vector>

#include "base/time.h"

namespace kl::klpush {

// last-launch.txt: the start time, the version and every argument as received
// (argument 0 is the program's path), each line ended by CR LF.
std::string launchNoteText(const Time& started, const std::vector<std::string>& args);

// Writes last-launch.txt into the settings folder; never fails visibly.
void noteLaunch(const std::vector<std::string>& args);

}  // namespace kl::klpush
