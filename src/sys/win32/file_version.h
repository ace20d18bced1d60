#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kl::win32 {

// The file version of a program's version resource (major, minor, patch, build); none
// when it has none or it cannot be read.
std::optional<std::array<uint16_t, 4>> fileVersion(const std::filesystem::path& program);

}  // namespace kl::win32
