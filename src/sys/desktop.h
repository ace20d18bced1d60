#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kl::sys {

// A top-level window of another program, or the button, by its handle; 0 is none.
using Window = std::uintptr_t;
// A hook on one process's window events; 0 is none.
using Hook = std::uintptr_t;

// A process as Windows tells it apart over time: its id, which Windows gives out again
// once the process has ended, and when it began (in 100 ns steps; 0 when unknown).
struct Process {
  uint32_t id = 0;
  uint64_t started = 0;
  bool operator==(const Process&) const = default;
};

// A window's visible frame in screen pixels.
struct Frame {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// How a window handles the display's scale. One that is not per-monitor aware draws
// for 96 DPI, or for the system's DPI at sign-in, and Windows stretches it to its
// monitor's.
enum class DpiAwareness { unknown, unaware, system, perMonitor };

// A window's DPI: the one it is told to draw for, its awareness, and the DPI of the
// monitor it is on; 0 where Windows cannot be asked.
struct WindowDpi {
  unsigned window = 0;
  DpiAwareness awareness = DpiAwareness::unknown;
  unsigned monitor = 0;
};

// The desktop as the button on Mozaik's window sees it: the window in front, what it
// belongs to, and the button window itself.
class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual Window foreground() = 0;
  // The process that made the window; id 0 when unknown.
  virtual Process processOf(Window w) = 0;
  // The full path of the process's program; none when the process cannot be opened or
  // its name cannot be read.
  virtual std::optional<std::string> imageName(uint32_t pid) = 0;
  virtual std::string title(Window w) = 0;
  virtual bool visible(Window w) = 0;
  virtual bool minimized(Window w) = 0;
  // None when it cannot be read.
  virtual std::optional<Frame> frame(Window w) = 0;
  virtual WindowDpi dpi(Window w) = 0;

  // Starts and stops following one process's window events (destroy, move, rename).
  virtual Hook hookProcess(uint32_t pid) = 0;
  virtual void unhook(Hook hook) = 0;

  // The button: placed with its top-left corner at (x, y) above every other window
  // that is not topmost, shown without taking the focus; hidden; drawn again.
  virtual void showButtonAt(int x, int y) = 0;
  virtual void hideButton() = 0;
  virtual void paintButton(bool hover, double scale) = 0;
  // Asks for one notification when the pointer leaves the button.
  virtual void trackLeave() = 0;

  // Tells of changes to the names in `folder` (a file or folder made, renamed or
  // deleted in it) through the button's own messages, until another folder is given;
  // an empty one stops. A folder that is not there yet is watched for in its parent;
  // one that cannot be watched is not.
  virtual void watchFolder(const std::string& folder) = 0;
};

}  // namespace kl::sys
