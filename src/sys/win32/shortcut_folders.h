#pragma once

#include <filesystem>
#include <vector>

namespace kl::win32 {

// The user's Desktop and Start-menu Programs folders, where the user's settings put
// them; those that Windows does not know are left out.
std::vector<std::filesystem::path> shortcutFolders();

}  // namespace kl::win32
