#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kl::sys {

// Windows data protection for the current user: what protect gives, only the same
// Windows user on the same PC can unprotect.
class DataProtection {
 public:
  virtual ~DataProtection() = default;

  virtual Result<std::string> protect(std::string_view bytes) = 0;
  virtual Result<std::string> unprotect(std::string_view bytes) = 0;
};

}  // namespace kl::sys
