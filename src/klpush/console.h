#pragma once

#include <string_view>

namespace kl::klpush {

// A windowed program has no console: these reach standard output and error only
// when the starter redirected them, and do nothing otherwise.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

}  // namespace kl::klpush
