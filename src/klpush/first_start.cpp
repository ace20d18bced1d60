/*
 * Decides at start-up between keeping the installed copy's button alive and installing this copy.
 */
#include "klpush/first_start.h"

#include "install/install.h"
#include "install/startup.h"

namespace kl::klpush {

Result<std::vector<std::string>> installOnFirstStart(const install::Platform& platform) {
  if (install::Installed(platform)) {
    install::EnsureWatcher(platform);
    return {};
  }
  // Closed first, to let the old copy's keeper end before its file is replaced.
  platform.closeButton();
  auto installed = install::Run(platform);
  if (!installed) return fail(std::move(installed.error()));
  std::vector<std::string> places = std::move(installed->Releases);
  if (installed->Mozaik) places.push_back("Mozaik");
  return places;
}

}  // namespace kl::klpush
