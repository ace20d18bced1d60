#pragma once

#include "sys/registry.h"

namespace kl::win32 {

class Registry final : public sys::Registry {
 public:
  Result<std::unique_ptr<sys::RegistryKey>> openRead(sys::RegistryRoot root, std::string_view path) override;
};

}  // namespace kl::win32
