/*
 * Formats the launch's time, version and arguments as text and saves them in the settings folder.
 */
#include "klpush/launch_note.h"

#include <fmt/format.h>

#include "base/file.h"
#include "base/version.h"
#include "config/config.h"

namespace kl::klpush {

std::string launchNoteText(const Time& started, const std::vector<std::string>& args) {
  std::string text = fmt::format("started: {}\r\nversion: {}\r\n", formatRFC3339(started), kVersion);
  for (size_t i = 0; i < args.size(); ++i) text += fmt::format("arg {}: {}\r\n", i, args[i]);
  return text;
}

void noteLaunch(const std::vector<std::string>& args) {
  // Without a settings folder nothing is written, and a failed write is dropped, so the launch
  // goes on.
  auto dir = config::Dir();
  if (!dir) return;
  (void)writeFile(*dir / "last-launch.txt", launchNoteText(now(), args));
}

}  // namespace kl::klpush
