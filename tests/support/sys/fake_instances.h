#pragma once

#include <set>
#include <string>

#include "sys/instances.h"

namespace kl::test {

// Mutexes and windows of a pretend session: named in sets a test fills and reads.
class FakeInstances final : public sys::Instances {
 public:
  std::set<std::string> mutexes;
  std::set<std::string> windows;
  // Close requests posted, by class.
  std::multiset<std::string> closes;
  // Whether a posted close request makes the window go away.
  bool windowsObeyClose = true;
  int windowLookups = 0;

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
};

}  // namespace kl::test
