#pragma once

#include <string>

#include "base/error.h"

namespace kl::app {

// The text a user reads for an error: trimmed, its first character upper-cased,
// a final full stop added when missing.
std::string sentence(const Error& error);

}  // namespace kl::app
