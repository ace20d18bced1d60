#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "sys/clock.h"

namespace kl::test {

// A clock that moves only when slept on or told to, and keeps each sleep.
class FakeClock final : public sys::Clock {
 public:
  Time time{};
  std::vector<std::chrono::milliseconds> sleeps;
  // Runs after each sleep.
  std::function<void()> onSleep;

  Time now() override { return time; }
  void sleep(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    time += d;
    if (onSleep) onSleep();
  }
};

}  // namespace kl::test
