#pragma once

#include <string_view>

namespace kl::pill {

// The logo mark's PNG file, as the build carried it into the program.
std::string_view embeddedLogo();

}  // namespace kl::pill
