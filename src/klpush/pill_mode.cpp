#include "klpush/pill_mode.h"

#include "base/version.h"
#include "klpush/open_window.h"
#include "klpush/stop.h"
#include "pill/win32/run.h"
#include "sys/win32/process.h"

namespace kl::klpush {

int runPillMode() {
  win32::Processes processes;
  pill::Tray tray{.Version = std::string(kVersion), .Open = [&processes] { openWindow(processes); }};
  auto ran = pill::Run([&processes](const mozaik::Job& job) { openOnMozaikJob(processes, job); }, std::move(tray));
  if (!ran) fatal(ran.error());
  return 0;
}

}  // namespace kl::klpush
