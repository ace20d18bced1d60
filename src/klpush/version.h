#pragma once

namespace kl {

// The program's one version: --version, the page's state, the service client's
// user agent and the tray menu all show it.
inline constexpr const char* kVersion = "0.7.0";

}  // namespace kl
