#pragma once

// The program's one version: --version, the page's state, the service client's user
// agent, the tray menu and the version resource all take it from here. The resource
// compiler reads only the preprocessor lines.
#define KL_VERSION_TEXT "0.7.0"
#define KL_VERSION_NUMBERS 0, 7, 0, 0

#ifndef RC_INVOKED
namespace kl {

inline constexpr const char* kVersion = KL_VERSION_TEXT;

}  // namespace kl
#endif
