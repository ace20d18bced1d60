#pragma once

#include <string>
#include <string_view>

namespace kl {

// An environment variable's value in UTF-8; empty when unset. On Windows it is read
// through the UTF-16 environment, so non-ASCII values arrive intact.
std::string getEnv(std::string_view name);

// Sets (or, with an empty value, removes) a variable of this process. For tests
// and for preparing a child's environment.
void setEnv(std::string_view name, std::string_view value);

}  // namespace kl
