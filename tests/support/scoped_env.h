#pragma once

#include <string>
#include <string_view>

#include "base/env.h"

namespace kl::test {

// Sets an environment variable for the life of the owner, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::string_view value) : name_(std::move(name)), previous_(getEnv(name_)) {
    setEnv(name_, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { setEnv(name_, previous_); }

 private:
  std::string name_;
  std::string previous_;
};

}  // namespace kl::test
