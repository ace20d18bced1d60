#pragma once

#include <string>

#include "base/error.h"

namespace kl::sys {

// The user's own web browser.
class Browser {
 public:
  virtual ~Browser() = default;

  // Opens the address in the default browser and does not wait for it.
  virtual Result<> open(const std::string& url) = 0;
};

}  // namespace kl::sys
