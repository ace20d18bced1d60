#pragma once

#include <string>

#include "mozaik/install.h"
#include "sys/process.h"

namespace kl::klpush {

// Starts a new window process of this program, which opens the push window on
// whatever the command line's absence decides. Failures are only logged.
void openWindow(sys::Processes& processes);

// As openWindow, opening on that Mozaik job.
void openOnMozaikJob(sys::Processes& processes, const mozaik::Job& job);

}  // namespace kl::klpush
