#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"

namespace kl::window {

// What the window is made with.
struct WindowSettings {
  std::string title;
  int width = 0;  // outer size, frame included, at 96 DPI
  int height = 0;
  std::filesystem::path dataFolder;  // where the browser keeps its profile
};

enum class SizeHint { none, minimum };

// A top-level window whose whole content is a web page. Run, the bound functions and
// Terminate belong to the thread that created the window; Terminate may also be
// called from elsewhere.
class Host {
 public:
  virtual ~Host() = default;

  // Fails when the browser that draws the window is missing.
  virtual Result<> create(const WindowSettings& settings) = 0;
  virtual void setSize(int width, int height, SizeHint hint) = 0;
  // A global function of the page, without arguments or result, that runs `fn` here.
  virtual void bind(const std::string& name, std::function<void()> fn) = 0;
  // Fails when the browser does not start.
  virtual Result<> navigate(const std::string& address) = 0;
  // Returns once the window has closed or Terminate was called.
  virtual void run() = 0;
  virtual void terminate() = 0;
  virtual void destroy() = 0;
};

}  // namespace kl::window
