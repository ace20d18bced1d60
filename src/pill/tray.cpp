/*
 * Turns a Tray into the menu as plain data, in the order shown, asking the startup query anew on
 * each call.
 */
#include "pill/tray.h"

namespace kl::pill {

std::vector<MenuItem> trayMenuItems(const Tray& tray) {
  std::string title = "Kerfloom Push";
  if (!tray.Version.empty()) title += " " + tray.Version;
  // Calling an empty std::function throws, hence the test first.
  const bool starts = tray.StartsWithWindows && tray.StartsWithWindows();
  return {
      {.id = kTrayNothing, .text = title, .greyed = true},
      {.separator = true},
      {.id = kTrayOpen, .text = "Open"},
      {.id = kTrayStartWithWindows, .text = "Start with Windows", .checked = starts},
      {.separator = true},
      {.id = kTrayQuit, .text = "Quit"},
  };
}

}  // namespace kl::pill
