/*
 * Reads and changes environment variables through the C library, passing bytes unchanged and
 * treating an empty value as unset.
 */
#include <cstdlib>

#include "base/env.h"

namespace kl {

std::string getEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

void setEnv(std::string_view name, std::string_view value) {
  if (value.empty()) {
    unsetenv(std::string(name).c_str());
  } else {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
  }
}

}  // namespace kl
