#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "sys/clock.h"
#include "sys/instances.h"
#include "sys/process.h"

namespace kl::pill {

// One keeper and one button process per signed-in user.
inline constexpr const char* kKeeperMutex = "Local\\KerfloomPushKeeper";
inline constexpr const char* kButtonMutex = "Local\\KerfloomPushPill";
// Raised by `Close` for a keeper that waits to start the button again: it has no
// window to close.
inline constexpr const char* kKeeperStop = "Local\\KerfloomPushKeeperStop";
// The button window's class, by which other processes find it.
inline constexpr const char* kButtonClass = "KerfloomPushPill";

struct KeeperSystem {
  sys::Instances& instances;
  sys::Processes& processes;
  sys::Clock& clock;
};

// Runs `exe` with `args` (the button process) and starts it again after each
// failure, waiting 1, 2, 4 ... 64 seconds. Returns when another keeper runs already,
// when the button process ends normally, or when `Close` asks it to stop, which also
// closes a button that is still starting.
Result<> Keep(const KeeperSystem& system, const std::string& exe, const std::vector<std::string>& args);

// Whether a keeper runs in this user session.
bool keeperRunning(sys::Instances& instances);

// Whether the button window exists.
bool Running(sys::Instances& instances);

// Asks the keeper to stop and every button window to close, then waits up to about 3
// seconds for the keeper to end. Does not tell whether they did.
void Close(sys::Instances& instances, sys::Clock& clock);

}  // namespace kl::pill
