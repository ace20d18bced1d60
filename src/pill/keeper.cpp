#include "pill/keeper.h"

#include "config/log.h"

namespace kl::pill {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kFirstDelay{1};
constexpr seconds kLongestDoubling{60};
// A button that ran this long counts as healthy again.
constexpr seconds kHealthyRun{60};
constexpr int kCloseTries = 30;
constexpr milliseconds kCloseStep{100};

}  // namespace

Result<> Keep(const KeeperSystem& system, const std::string& exe, const std::vector<std::string>& args) {
  auto claimed = system.instances.claim(kKeeperMutex);
  // A keeper that cannot make its mutex still keeps the button: a second copy is the
  // lesser harm next to no button at all.
  if (claimed && !*claimed) return {};
  // Without the signal `Close` still ends the keeper through a running button.
  system.instances.listen(kKeeperStop);
  seconds delay = kFirstDelay;
  for (;;) {
    sys::Clock::Time started = system.clock.now();
    auto status = system.processes.startAndWait(exe, args);
    if (!status) {
      config::Log("the button for Mozaik did not start: {}", status.error());
    } else if (*status == 0) {
      return {};
    } else {
      config::Log("the button for Mozaik stopped (exit status {}), starting it again", *status);
    }
    if (system.clock.now() - started > kHealthyRun) delay = kFirstDelay;
    if (system.instances.waitFor(kKeeperStop, delay)) return {};
    if (delay < kLongestDoubling) delay *= 2;
  }
}

bool keeperRunning(sys::Instances& instances) { return instances.exists(kKeeperMutex); }

bool Running(sys::Instances& instances) { return instances.windowExists(kButtonClass); }

void Close(sys::Instances& instances, sys::Clock& clock) {
  // First, so that a keeper in its wait does not start a new button meanwhile.
  instances.raise(kKeeperStop);
  for (int i = 0; i < kCloseTries && instances.postClose(kButtonClass); ++i) clock.sleep(kCloseStep);
  for (int i = 0; i < kCloseTries && keeperRunning(instances); ++i) clock.sleep(kCloseStep);
}

}  // namespace kl::pill
