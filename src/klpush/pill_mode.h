#pragma once

namespace kl::klpush {

// --pill: the button on Mozaik's window and the tray icon. Returns the exit status.
int runPillMode();

}  // namespace kl::klpush
