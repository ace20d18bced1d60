#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "sys/child.h"

namespace kl::sys {

// Starting programs and knowing this one.
class Processes {
 public:
  // Variables a child gets on top of this program's own environment: name, value.
  using Environment = std::vector<std::pair<std::string, std::string>>;

  virtual ~Processes() = default;

  // The full path of this program's own executable.
  virtual Result<std::string> selfPath() = 0;

  // Starts a program with these arguments (quoted by the Windows rules) and does
  // not wait for it; no handle to it is kept. `hidden` starts it without a window.
  virtual Result<> startDetached(const std::string& program, const std::vector<std::string>& args, bool hidden) = 0;

  // Starts a program with these arguments (quoted by the Windows rules) and keeps a hold
  // of it, to wait for its end.
  virtual Result<std::unique_ptr<Child>> startChild(const std::string& program,
                                                    const std::vector<std::string>& args) = 0;

  // Runs a program by its full path with these arguments (quoted by the Windows rules)
  // without a window or a console, and waits for it. Gives what it wrote to standard
  // output and standard error as one text, in the order it came. Fails when it could
  // not start, when it ended with an exit code other than 0, and when the context
  // ended first (the program is killed then).
  virtual Result<std::string> runHidden(const Context& ctx, const std::string& program,
                                        const std::vector<std::string>& args, const Environment& extra = {}) = 0;

  // The full path of a program in Windows' own system folder, by its path there without
  // ".exe" ("rundll32"). System programs are started from there, never looked for on
  // the PATH.
  virtual Result<std::string> systemProgram(std::string_view name) = 0;
};

}  // namespace kl::sys
