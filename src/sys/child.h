#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/error.h"

namespace kl::sys {

// A program this one started and keeps a hold of until the object goes.
class Child {
 public:
  virtual ~Child() = default;

  // Waits up to `timeout` for the program to end: its exit code when it has, none
  // while it runs. Fails only when it cannot be waited for.
  virtual Result<std::optional<uint32_t>> wait(std::chrono::milliseconds timeout) = 0;

  // Ends the program at once.
  virtual void kill() = 0;
};

}  // namespace kl::sys
