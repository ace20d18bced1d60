#pragma once

#include <string>

#include "base/error.h"

namespace kl::klpush {

inline constexpr unsigned kErrorIcon = 0x10;
inline constexpr unsigned kInformationIcon = 0x40;

// A modal box with only an OK button, captioned "Push to Kerfloom", owned by no
// window; returns when the user dismisses it.
void messageBox(const std::string& text, unsigned style);

// The one stop of a failed mode: the log line "stopped: ...", the error's own text in
// an error box, exit status 1.
[[noreturn]] void fatal(const Error& e);

}  // namespace kl::klpush
