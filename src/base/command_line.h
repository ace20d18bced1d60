#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kl {

// One argument quoted so that the Windows rules (CommandLineToArgvW and the C
// runtime) give it back intact: spaces, tabs and quotes, and backslashes before a
// quote or at the end.
std::string quoteWindowsArgument(std::string_view arg);

// The program and its arguments as one Windows command line.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace kl
