#pragma once

#include <string>
#include <string_view>

#include "sys/process.h"

namespace kl::win32 {

class Processes final : public sys::Processes {
 public:
  Result<std::string> selfPath() override;
  Result<> startDetached(const std::string& program, const std::vector<std::string>& args, bool hidden) override;
  Result<std::unique_ptr<sys::Child>> startChild(const std::string& program,
                                                 const std::vector<std::string>& args) override;
  Result<std::string> runHidden(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                                const Environment& extra = {}) override;
  Result<std::string> systemProgram(std::string_view name) override;
};

// The full path of a program of Windows' own system folder, by name ("rundll32").
// System programs are started from there, never looked for on the PATH.
Result<std::string> systemProgram(std::string_view name);

}  // namespace kl::win32
