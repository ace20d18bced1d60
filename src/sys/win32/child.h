#pragma once

#include "sys/child.h"
#include "sys/win32/handle.h"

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
