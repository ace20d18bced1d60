#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace kl::sys {

// One socket in a readiness wait: what to wait for, and what came.
struct SocketWait {
  std::uintptr_t socket = 0;  // the platform's socket handle
  bool read = false;
  bool write = false;
  // A socket that failed or whose peer closed counts as ready both ways, so that the
  // next receive or send tells what happened.
  bool readable = false;
  bool writable = false;
};

// Waits until at least one of `sockets` is ready as asked, or for `limit` (forever
// when negative). One call watches them all, which under Windows costs far fewer
// trips into the system than a wait per socket.
Result<> waitForSockets(std::span<SocketWait> sockets, std::chrono::milliseconds limit);

}  // namespace kl::sys
