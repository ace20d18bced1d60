#include "klpush/first_start.h"

#include "base/text.h"
#include "config/log.h"
#include "install/install.h"
#include "install/startup.h"

namespace kl::klpush {

Result<FirstStart> installOnFirstStart(const install::Platform& platform, const std::vector<std::string>& args) {
  if (install::Installed(platform)) {
    install::EnsureWatcher(platform);
    return FirstStart{};
  }
  if (auto newer = install::newerInstalled(platform)) {
    std::string versions = fmt::format("{} in place of this older copy {}", install::versionText(newer->installed),
                                       install::versionText(newer->own));
    auto dir = install::Dir();
    if (!dir) return fail(std::move(dir.error()));
    if (auto started = platform.processes.startDetached(pathToUtf8(*dir / install::kProgramFile), args, false);
        !started) {
      return fail(wrap(std::move(started.error()), "could not open the installed Kerfloom Push {}", versions));
    }
    config::Log("opened the installed Kerfloom Push {}", versions);
    return FirstStart{.handedOver = true};
  }
  platform.closeButton();
  auto installed = install::Run(platform);
  if (!installed) return fail(std::move(installed.error()));
  FirstStart done{.places = std::move(installed->Releases)};
  if (installed->Mozaik) done.places.push_back("Mozaik");
  return done;
}

}  // namespace kl::klpush
