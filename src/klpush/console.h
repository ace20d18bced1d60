#pragma once

#include <string_view>

namespace kl::klpush {

// A windowed program has no console of its own: these write to standard output and
// error when the starter gave them (redirected them), else to the console of the
// program that started this one when it has one, and otherwise do nothing.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

}  // namespace kl::klpush
