#pragma once

#include <chrono>
#include <thread>

namespace kl::sys {

// The time and waiting, so that code that waits for seconds can be tested without waiting.
class Clock {
 public:
  using Time = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual Time now() = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

// The real time.
class SystemClock final : public Clock {
 public:
  Time now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace kl::sys
