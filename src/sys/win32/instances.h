#pragma once

#include <vector>

#include "sys/instances.h"
#include "sys/win32/handle.h"

namespace kl::win32 {

class Instances final : public sys::Instances {
 public:
  Result<bool> claim(const std::string& mutex) override;
  bool exists(const std::string& mutex) override;
  bool windowExists(const std::string& windowClass) override;
  bool postClose(const std::string& windowClass) override;

 private:
  std::vector<Handle> held_;
};

}  // namespace kl::win32
