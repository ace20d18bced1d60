#pragma once

#include <string_view>

namespace kl::install {

// The picture of the Cabinet Vision button (a PNG of 50 by 40), as it is written out.
std::string_view buttonPicture();

}  // namespace kl::install
