/*
 * Hands this program's own path and the --pill argument to pill::Keep; an error in finding the
 * path or in Keep ends the process through fatal.
 */
#include "klpush/watch_mode.h"

#include "klpush/stop.h"
#include "pill/keeper.h"
#include "sys/clock.h"
#include "sys/win32/instances.h"
#include "sys/win32/process.h"

namespace kl::klpush {

int runWatchMode() {
  win32::Processes processes;
  auto self = processes.selfPath();
  if (!self) fatal(wrap(self.error(), "could not find this program's own file"));
  win32::Instances instances;
  sys::SystemClock clock;
  if (auto kept = pill::Keep({instances, processes, clock}, *self, {"--pill"}); !kept) fatal(kept.error());
  return 0;
}

}  // namespace kl::klpush
