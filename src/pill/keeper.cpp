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
// How soon a button's end is seen; a stop request is seen at once.
constexpr milliseconds kEndLook{500};

// Tries at closing a button that a stop request found running before it is ended: about
// 2 seconds, so that the keeper is gone within the 3 seconds that `Close` waits for it.
constexpr int kButtonCloseTries = 20;

// Closes the button that a stop request found running. It may be starting still and
// have no window yet: the request is posted until it ends.
void closeButton(const KeeperSystem& system, sys::Child& button) {
  for (int i = 0; i < kButtonCloseTries; ++i) {
    system.instances.postClose(kButtonClass);
    auto ended = button.wait(kCloseStep);
    if (!ended || *ended) return;
  }
  button.kill();
}

// The button's exit code once it ends, or none when a stop request came first (the
// button is closed then).
Result<std::optional<uint32_t>> waitForButton(const KeeperSystem& system, sys::Child& button) {
  for (;;) {
    if (system.instances.waitFor(kKeeperStop, kEndLook)) {
      closeButton(system, button);
      return std::nullopt;
    }
    auto ended = button.wait(milliseconds(0));
    if (!ended || *ended) return ended;
  }
}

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
    if (auto button = system.processes.startChild(exe, args); !button) {
      config::Log("the button for Mozaik did not start: {}", button.error());
    } else if (auto status = waitForButton(system, **button); !status) {
      config::Log("the button for Mozaik stopped ({}), starting it again", status.error());
    } else if (!*status || **status == 0) {
      return {};
    } else {
      config::Log("the button for Mozaik stopped (exit status {}), starting it again", **status);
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
  // A keeper still starting listens only later, and its listening clears what was
  // raised before: the request goes again until the keeper has gone.
  for (int i = 0; i < kCloseTries && keeperRunning(instances); ++i) {
    instances.raise(kKeeperStop);
    clock.sleep(kCloseStep);
  }
}

}  // namespace kl::pill
