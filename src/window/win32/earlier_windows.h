#pragma once

#include "window/push_window.h"

namespace kl::window {

// Windows' own desktop: top-level windows found by their exact title.
class Win32EarlierWindows final : public EarlierWindows {
 public:
  bool askToClose(std::string_view title) override;
};

}  // namespace kl::window
