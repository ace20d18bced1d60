#pragma once

#include <windows.h>

#include <functional>

#include "base/handle_win32.h"
#include "pill/tray.h"

namespace kl::pill {

// The button the tray icon belongs to.
struct TrayButton {
  HWND window = nullptr;  // destroyed by "Quit"
  // Opens the push window on the job the button last found, without the click
  // interval; false when it has no such job (the tray then opens one without a job).
  std::function<bool()> openLastJob;
};

// The tray icon and its hidden window, on the button's thread, whose message loop
// then serves the tray too. The icon goes with this.
class TrayIcon {
 public:
  // Makes the hidden window and shows the icon. Failures are logged and leave the
  // button without an icon.
  TrayIcon(HINSTANCE module, Tray tray, TrayButton button);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Adds the icon to the notification area (again after the taskbar restarted).
  void show();
  // Takes the icon away.
  void remove();

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT onMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void open();
  void showMenu(HWND hwnd);

  HINSTANCE module_;
  Tray tray_;
  TrayButton button_;
  UINT taskbarCreated_ = 0;  // 0 when its registration failed
  // Last, so that the window goes while the rest is still here for its messages.
  win32::WindowHandle window_;
};

}  // namespace kl::pill
