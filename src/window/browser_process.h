#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "window/pipe.h"

namespace kl::window {

// A started browser with its DevTools pipe.
class BrowserProcess {
 public:
  // Ends the browser if it still runs and waits for it.
  virtual ~BrowserProcess() = default;

  virtual Pipe& pipe() = 0;

  // Waits until the browser has ended, wake() was called or the time has passed,
  // handling this thread's window messages meanwhile. True once the browser has ended.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
  // Ends a wait of another thread early. Safe from any thread.
  virtual void wake() = 0;
  // Asks the browser to close its windows as their user would, without waiting; for a
  // browser that has no pipe to be asked over.
  virtual void askToClose() = 0;
  virtual void kill() = 0;

  // The window has shown its page: give it the program's icon and keep its outer
  // size at least this large (96 DPI units).
  virtual void decorate(const std::string& title, int minWidth, int minHeight) = 0;
};

// Where the window opens: its top-left corner, in the units of the browser's
// --window-position.
struct Placement {
  int x = 0;
  int y = 0;
};

// Finds and starts the browser that draws the window.
class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;

  // The browser's executable.
  virtual Result<std::string> find() = 0;

  // Starts it with these switches and the DevTools pipe on its descriptors 3 (what
  // it reads) and 4 (what it writes). No other handle of this process reaches it.
  virtual Result<std::unique_ptr<BrowserProcess>> start(const std::string& program,
                                                        const std::vector<std::string>& switches) = 0;

  // True when a browser that still runs keeps its profile in `folder`.
  virtual bool profileHeld(const std::filesystem::path& folder) = 0;

  // A window of this size centred where the user works now.
  virtual Placement centre(int width, int height) = 0;

  // Switches this platform needs beyond the host's own.
  virtual std::vector<std::string> platformSwitches() { return {}; }
};

}  // namespace kl::window
