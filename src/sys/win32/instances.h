#pragma once

#include <map>
#include <vector>

#include "base/handle_win32.h"
#include "sys/instances.h"

namespace kl::win32 {

class Instances final : public sys::Instances {
 public:
  Result<bool> claim(const std::string& mutex) override;
  bool exists(const std::string& mutex) override;
  bool windowExists(const std::string& windowClass) override;
  bool postClose(const std::string& windowClass) override;
  bool listen(const std::string& signal) override;
  bool raise(const std::string& signal) override;
  bool waitFor(const std::string& signal, std::chrono::milliseconds timeout) override;

 private:
  // Mutexes won by claim, closed when this object goes.
  std::vector<Handle> held_;
  // Events by signal name; listening again replaces the handle.
  std::map<std::string, Handle> signals_;
};

}  // namespace kl::win32
