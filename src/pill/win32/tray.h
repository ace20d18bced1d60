#pragma once

#include <windows.h>

#include <functional>
#include <optional>

#include "pill/tray.h"

namespace kl::pill {

// The button the tray icon belongs to.
struct TrayButton {
  HWND window = nullptr;  // destroyed by "Quit"
  // Opens the push window on the job the button last found, without the click
  // interval; false when it has no such job (the tray then opens one without a job).
  std::function<bool()> openLastJob;
};

// Makes the tray's hidden window and shows the icon; nothing when `tray` is absent.
// Failures are logged and leave the button without an icon. Call once, on the
// button's thread, whose message loop then serves the tray too.
void addTray(HINSTANCE module, std::optional<Tray> tray, TrayButton button);

// Adds the icon to the notification area (again after the taskbar restarted).
void showTray(HINSTANCE module);

// Takes the icon away; for the button window's destruction.
void removeTray();

}  // namespace kl::pill
