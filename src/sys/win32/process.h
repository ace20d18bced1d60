#pragma once

#include "sys/process.h"

namespace kl::win32 {

class Processes final : public sys::Processes {
 public:
  Result<std::string> selfPath() override;
  Result<> startDetached(const std::string& program, const std::vector<std::string>& args, bool hidden) override;
  Result<std::string> runHidden(const Context& ctx, const std::string& program,
                                const std::vector<std::string>& args) override;
  Result<> startSystemProgram(const std::string& name, const std::vector<std::string>& args) override;
};

}  // namespace kl::win32
