#pragma once

#include "sys/protect.h"

namespace kl::win32 {

// CryptProtectData for the current user, never prompting.
class Dpapi final : public sys::DataProtection {
 public:
  Result<std::string> protect(std::string_view bytes) override;
  Result<std::string> unprotect(std::string_view bytes) override;
};

}  // namespace kl::win32
