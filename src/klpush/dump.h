#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cv/install.h"
#include "cv/report.h"

namespace kl::sys {
class Registry;
}

namespace kl::klpush {

// The dump file's text: the install, its recent job files (null when none) and the
// report, indented by two spaces.
Result<std::string> dumpText(const cv::Install& install, const std::vector<std::string>& recent,
                             const cv::Report& report);

// Compact JSON laid out with two spaces per level, as the dump file has it.
std::string indentJson(std::string_view compact);

// Reads the newest release's report into the dump file at `path` and gives the
// summary to print: the release, then one line per table that has rows.
Result<std::string> dumpReport(const std::string& path, sys::Registry& registry, const cv::Platform& platform);

}  // namespace kl::klpush
