#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sys/instances.h"

namespace kl::test {

// Mutexes, windows and signals of a pretend session: named in sets a test fills and reads.
class FakeInstances final : public sys::Instances {
 public:
  std::set<std::string> mutexes;
  std::set<std::string> windows;
  // Close requests posted, by class.
  std::multiset<std::string> closes;
  // Whether a posted close request makes the window go away.
  bool windowsObeyClose = true;
  int windowLookups = 0;
  std::set<std::string> listening;
  std::set<std::string> raised;
  // Each wait for a signal, by its timeout; a wait passes no time.
  std::vector<std::chrono::milliseconds> waits;
  // Runs at the start of each wait for a signal, and after each raise.
  std::function<void()> onWait;
  std::function<void()> onRaise;

  Result<bool> claim(const std::string& mutex) override { return mutexes.insert(mutex).second; }
  bool exists(const std::string& mutex) override { return mutexes.contains(mutex); }
  bool windowExists(const std::string& windowClass) override {
    ++windowLookups;
    return windows.contains(windowClass);
  }
  bool postClose(const std::string& windowClass) override {
    ++windowLookups;
    if (!windows.contains(windowClass)) return false;
    closes.insert(windowClass);
    if (windowsObeyClose) windows.erase(windowClass);
    return true;
  }
  bool listen(const std::string& signal) override {
    listening.insert(signal);
    raised.erase(signal);
    return true;
  }
  bool raise(const std::string& signal) override {
    if (!listening.contains(signal)) return false;
    raised.insert(signal);
    if (onRaise) onRaise();
    return true;
  }
  bool waitFor(const std::string& signal, std::chrono::milliseconds timeout) override {
    waits.push_back(timeout);
    if (onWait) onWait();
    return listening.contains(signal) && raised.contains(signal);
  }
};

}  // namespace kl::test
