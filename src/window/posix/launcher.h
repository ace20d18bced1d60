#pragma once

#include <string>

#include "window/browser_process.h"

namespace kl::window {

// Starts a Chromium build of Linux with its DevTools pipe on descriptors 3 and 4.
// No window plumbing: the window is the browser's own.
class PosixLauncher final : public BrowserLauncher {
 public:
  explicit PosixLauncher(std::string program = "/usr/bin/chromium");

  Result<std::string> find() override;
  Result<std::unique_ptr<BrowserProcess>> start(const std::string& program,
                                                const std::vector<std::string>& switches) override;
  bool profileHeld(const std::filesystem::path& folder) override;
  Placement centre(int width, int height) override;
  std::vector<std::string> platformSwitches() override;

 private:
  std::string program_;
};

}  // namespace kl::window
