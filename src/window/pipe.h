#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.h"

namespace kl::window {

// The two ends of the browser's DevTools pipe that this process keeps: one it
// writes to, one it reads from.
class Pipe {
 public:
  virtual ~Pipe() = default;

  // Writes all of `bytes`.
  virtual Result<> write(std::string_view bytes) = 0;

  // Blocks for the next bytes; 0 once the browser's end is closed.
  virtual Result<size_t> read(std::span<char> into) = 0;
};

}  // namespace kl::window
