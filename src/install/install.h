#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "install/platform.h"

namespace kl::install {

// The program's file in the install folder, and the button picture beside it.
inline constexpr const char* kProgramFile = "KLPush.exe";
inline constexpr const char* kPictureFile = "button.png";

// What an install set up.
struct InstallResult {
  std::vector<std::string> Releases;  // Cabinet Vision releases that now have the button, in order
  bool Mozaik = false;                // Mozaik was found and its button set up
};

// The install folder: Programs\KLPush in the user's local application data.
kl::Result<std::filesystem::path> Dir();

// Whether the running program is the installed copy: the same file, not merely the
// same path text.
bool Installed(const Platform& platform);

// "0.7.0", with the build number only when it is not 0.
std::string versionText(const FileVersion& version);

// The installed program when it is newer than this copy, by the version resources of
// both files; none when it is not, or when either version cannot be read.
struct NewerInstall {
  FileVersion installed;
  FileVersion own;
};
std::optional<NewerInstall> newerInstalled(const Platform& platform);

// Installs or updates for the current user: the program and its button picture, the
// button in every Cabinet Vision release, and the Mozaik button when Mozaik is there.
// A newer installed program is not replaced by this copy; the rest is done for it.
kl::Result<InstallResult> Run(const Platform& platform);

// Takes the buttons and the start-up entry away and deletes the installed files (the
// running installed copy stays). Fails only when the install folder is unknown.
kl::Result<> Remove(const Platform& platform);

}  // namespace kl::install
