#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "sys/desktop.h"

namespace kl::pill {

// The window's title, up to 512 UTF-16 units.
std::string windowText(HWND window);

// The window's visible frame: the desktop window manager's extended frame bounds, or
// the window rectangle where those cannot be had.
std::optional<sys::Frame> frameOf(HWND window);

// What the button window is sent when the names in a watched folder change.
inline constexpr UINT kFolderChangedMessage = WM_APP + 1;

// A watch on the names in one folder that posts kFolderChangedMessage to a window at
// each change, from the system's wait threads, until it goes.
class FolderWatch {
 public:
  FolderWatch(const std::string& folder, HWND notify);
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch();

  // False when the folder could not be watched.
  bool watching() const { return wait_ != nullptr; }

 private:
  static void CALLBACK changed(void* self, BOOLEAN timedOut);

  HWND notify_;
  HANDLE change_ = INVALID_HANDLE_VALUE;
  HANDLE wait_ = nullptr;
};

// The desktop through user32, with the button window `button`. Window events of a
// hooked process go to `onEvent`.
class WindowsDesktop final : public sys::Desktop {
 public:
  WindowsDesktop(HWND button, WINEVENTPROC onEvent) : button_(button), onEvent_(onEvent) {}

  sys::Window foreground() override;
  sys::Process processOf(sys::Window w) override;
  std::optional<std::string> imageName(uint32_t pid) override;
  std::string title(sys::Window w) override;
  bool visible(sys::Window w) override;
  bool minimized(sys::Window w) override;
  std::optional<sys::Frame> frame(sys::Window w) override;
  sys::WindowDpi dpi(sys::Window w) override;
  sys::Hook hookProcess(uint32_t pid) override;
  void unhook(sys::Hook hook) override;
  void showButtonAt(int x, int y) override;
  void hideButton() override;
  void paintButton(bool hover, double scale) override;
  void trackLeave() override;
  void watchFolder(const std::string& folder) override;

 private:
  HWND button_;
  WINEVENTPROC onEvent_;
  std::string watched_;
  std::unique_ptr<FolderWatch> folderWatch_;
};

// Sets per-monitor DPI awareness (version 2) where Windows has it.
void becomeDpiAware();

}  // namespace kl::pill
