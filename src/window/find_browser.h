#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/registry.h"

namespace kl::window {

// What finding the browser looks at besides the registry.
struct BrowserSearch {
  std::function<std::string(std::string_view)> env;  // an environment variable, empty when unset
  std::function<bool(const std::string&)> exists;    // a file is there
};

// The browser that draws the window: Microsoft Edge, else Google Chrome; each
// through the App Paths entry of the current user, then of the machine, then in its
// standard install folders.
Result<std::string> findBrowser(sys::Registry& registry, const BrowserSearch& search);

}  // namespace kl::window
