#pragma once

#include <optional>

#include "base/error.h"
#include "pill/tray.h"
#include "pill/watcher.h"

namespace kl::pill {

// The button process: lays the button on Mozaik's window and keeps the tray icon
// until the button window is closed. Returns at once when another button process
// runs. Clicks run `onClick` with the job the title names.
Result<> Run(ClickAction onClick, std::optional<Tray> tray);

}  // namespace kl::pill
