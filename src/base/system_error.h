#pragma once

#include <cstdint>

#include "base/error.h"

namespace kl {

// An error code of the operating system (GetLastError on Windows, errno elsewhere),
// kept as the payload of the error that carries its text.
struct SystemError {
  uint32_t code;
};

// The system's own text for `code`, as an error with the code attached.
Error systemError(uint32_t code);

// The same for the code of the call that just failed; call it right after that call.
Error lastSystemError();

// Whether the error (or one of its causes) is the system's "file not found".
bool isNotFound(const Error& e);

}  // namespace kl
