#include "klpush/window_mode.h"

#include "config/config.h"
#include "klpush/launch_note.h"
#include "klpush/stop.h"

namespace kl::klpush {

int runWindowMode(const Flags&, const std::vector<std::string>& args) {
  auto settings = config::Config::Load();
  if (!settings) fatal(settings.error());
  noteLaunch(args);
  fatal(Error(
      "This build of Push to Kerfloom cannot open its window yet: the push window and its page are not part of it."));
}

}  // namespace kl::klpush
