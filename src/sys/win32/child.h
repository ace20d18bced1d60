#pragma once

#include "base/handle_win32.h"
#include "sys/child.h"

namespace kl::win32 {

// A started program through its process handle.
class Child final : public sys::Child {
 public:
  explicit Child(Handle process) : process_(std::move(process)) {}

  Result<std::optional<uint32_t>> wait(std::chrono::milliseconds timeout) override;
  void kill() override;

 private:
  Handle process_;
};

}  // namespace kl::win32
