/*
 * Starts this program's own file again as a separate process, with no arguments or with a Mozaik
 * job's folder.
 */
#include "klpush/open_window.h"

#include "config/log.h"

namespace kl::klpush {
namespace {

void start(sys::Processes& processes, const std::vector<std::string>& args) {
  auto self = processes.selfPath();
  // Without its own path there is nothing to start, so the error is logged and the caller carries
  // on.
  if (!self) {
    config::Log("open the push window: {}", self.error());
    return;
  }
  if (auto r = processes.startDetached(*self, args, false); !r) config::Log("open the push window: {}", r.error());
}

}  // namespace

void openWindow(sys::Processes& processes) { start(processes, {}); }

void openOnMozaikJob(sys::Processes& processes, const mozaik::Job& job) {
  start(processes, {"--mozaik", "--job", job.Folder});
}

}  // namespace kl::klpush
