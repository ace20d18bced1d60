#pragma once

namespace kl::klpush {

// --watch: keeps the button process (--pill) running. Returns the exit status.
int runWatchMode();

}  // namespace kl::klpush
