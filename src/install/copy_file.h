#pragma once

#include <filesystem>

#include "base/error.h"

namespace kl::install {

// Replaces `target` with a copy of `source`, also when `target` is a running program:
// Windows will not replace a running program's file but lets it be renamed, so it
// then lives on as an ".old" file beside the new one.
kl::Result<> copyFile(const std::filesystem::path& source, const std::filesystem::path& target);

// The ".new" file a copy to `target` is written to until it is whole.
std::filesystem::path partialCopy(const std::filesystem::path& target);

// Deletes the ".old" files that earlier copies to `target` left; those still in use stay.
void removeOldCopies(const std::filesystem::path& target);

}  // namespace kl::install
