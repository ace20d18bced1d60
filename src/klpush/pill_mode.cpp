/*
 * Runs the pill with callbacks that open push windows in new processes and read or change the
 * start with Windows.
 */
#include "klpush/pill_mode.h"

#include "base/version.h"
#include "install/startup.h"
#include "klpush/install_platform.h"
#include "klpush/open_window.h"
#include "klpush/stop.h"
#include "pill/win32/run.h"
#include "sys/win32/process.h"

namespace kl::klpush {

int runPillMode() {
  // The callbacks below hold references to these two objects, so both must live until pill::Run
  // returns.
  win32::Processes processes;
  InstallPlatform installer;
  pill::Tray tray{
      .Version = std::string(kVersion),
      .Open = [&processes] { openWindow(processes); },
      .StartsWithWindows = [&installer] { return install::StartsWithWindows(installer.get()); },
      .SetStartsWithWindows = [&installer](bool on) { return install::SetStartsWithWindows(installer.get(), on); },
  };
  auto ran = pill::Run([&processes](const mozaik::Job& job) { openOnMozaikJob(processes, job); }, std::move(tray));
  if (!ran) fatal(ran.error());
  return 0;
}

}  // namespace kl::klpush
