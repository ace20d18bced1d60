/*
 * Opens registry keys through the Windows API; it has no state of its own, and each opened key is
 * owned by the caller.
 */
#pragma once

#include "sys/registry.h"

namespace kl::win32 {

class Registry final : public sys::Registry {
 public:
  Result<std::unique_ptr<sys::RegistryKey>> openRead(sys::RegistryRoot root, std::string_view path) override;
  Result<std::unique_ptr<sys::RegistryKey>> openWrite(sys::RegistryRoot root, std::string_view path,
                                                      Missing missing) override;
};

}  // namespace kl::win32
