#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kl::mozaik {

struct FolderEntry {
  std::string name;
  bool directory = false;
};

// The folder's entries in byte order of their names. A link to a folder counts as a
// file, so walks never loop. A failure carries the system's std::error_code.
Result<std::vector<FolderEntry>> listFolder(std::string_view folder);

// Joins and cleans as the platform does: repeated separators, "." and a trailing
// separator vanish.
std::string joinPath(std::string_view base, std::string_view name);

}  // namespace kl::mozaik
