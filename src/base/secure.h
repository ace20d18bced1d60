#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kl {

// Fills `out` from the system's cryptographic random source.
Result<> fillRandom(std::span<unsigned char> out);

// `bytes` bytes from the system's cryptographic random source, written as
// lower-case hex (twice as many characters).
Result<std::string> randomHex(size_t bytes);

// Equality that takes the same time wherever the texts differ, for secrets.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace kl
