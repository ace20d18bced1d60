#pragma once

#include <windows.h>

#include <string>

#include "base/error.h"

namespace kl::win32 {

// The system's own text for an error code, without the final line break.
std::string systemMessage(DWORD code);

// An error whose text is the system's message for `code` (captured by the caller
// right after the failing call); the code rides along as payload.
struct SystemError {
  DWORD code;
};
Error systemError(DWORD code);

}  // namespace kl::win32
