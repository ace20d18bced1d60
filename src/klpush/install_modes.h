#pragma once

namespace kl::klpush {

// --install: closes any push window and the Mozaik button, then installs or updates;
// shows nothing.
int runInstall();

// --uninstall: closes any push window, removes the program and says so in a box.
int runUninstall();

}  // namespace kl::klpush
