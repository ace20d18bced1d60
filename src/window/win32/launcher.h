#pragma once

#include "sys/registry.h"
#include "window/browser_process.h"

namespace kl::window {

// Finds Microsoft Edge (or Chrome) and starts it with the DevTools pipe on its C
// runtime's descriptors 3 and 4, which are the only handles it inherits.
class Win32Launcher final : public BrowserLauncher {
 public:
  explicit Win32Launcher(sys::Registry& registry) : registry_(registry) {}

  Result<std::string> find() override;
  Result<std::unique_ptr<BrowserProcess>> start(const std::string& program,
                                                const std::vector<std::string>& switches) override;
  bool profileHeld(const std::filesystem::path& folder) override;
  Placement centre(int width, int height) override;

 private:
  sys::Registry& registry_;
};

}  // namespace kl::window
