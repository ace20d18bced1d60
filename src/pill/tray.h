#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kl::pill {

// What the tray icon needs from the rest of the program. Any of the three actions may
// be absent: an absent query counts as false and an absent action does nothing.
struct Tray {
  std::string Version;
  std::function<void()> Open;  // opens the push window without naming a job
  std::function<bool()> StartsWithWindows;
  std::function<Result<>(bool)> SetStartsWithWindows;
};

// The tray menu's command ids.
enum TrayCommand : unsigned { kTrayNothing = 0, kTrayOpen = 1, kTrayStartWithWindows = 2, kTrayQuit = 3 };

struct MenuItem {
  unsigned id = 0;
  std::string text;  // empty for a separator
  bool separator = false;
  bool greyed = false;
  bool checked = false;
};

// The menu as it shows now: the title line with the version, Open, Start with Windows
// (checked when the query answers true) and Quit.
std::vector<MenuItem> trayMenuItems(const Tray& tray);

}  // namespace kl::pill
