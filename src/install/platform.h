#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "sys/process.h"
#include "sys/registry.h"

namespace kl::install {

// A program file's version from its version resource: major, minor, patch, build.
using FileVersion = std::array<uint16_t, 4>;

// What the installer reaches of the PC. The ports outlive every call that is given them.
struct Platform {
  sys::Registry& registry;
  sys::Processes& processes;
  // The short (8.3) form of a path, or an error.
  std::function<kl::Result<std::string>(const std::string& path)> shortPath;
  // Whether Mozaik is on this PC.
  std::function<bool()> mozaikFound;
  // Whether a Mozaik button window exists, shown or hidden.
  std::function<bool()> buttonRunning;
  // Asks the Mozaik button to close and waits a little for its keeper to end.
  std::function<void()> closeButton;
  // The user's Desktop and Start-menu Programs folders, those that Windows names.
  std::function<std::vector<std::filesystem::path>()> shortcutFolders;
  // The version resource of a program file; none when it has none or cannot be read.
  std::function<std::optional<FileVersion>(const std::filesystem::path& program)> fileVersion;
};

}  // namespace kl::install
