#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace kl::sys {

// Starting programs and knowing this one.
class Processes {
 public:
  virtual ~Processes() = default;

  // The full path of this program's own executable.
  virtual Result<std::string> selfPath() = 0;

  // Starts a program with these arguments (quoted by the Windows rules) and does
  // not wait for it; no handle to it is kept. `hidden` starts it without a window.
  virtual Result<> startDetached(const std::string& program, const std::vector<std::string>& args, bool hidden) = 0;
};

}  // namespace kl::sys
