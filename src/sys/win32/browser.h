#pragma once

#include "sys/browser.h"
#include "sys/process.h"

namespace kl::win32 {

// Hands the address to the shell's URL handler (rundll32 url.dll), which starts the
// user's default browser on it.
class Browser final : public sys::Browser {
 public:
  explicit Browser(sys::Processes& processes) : processes_(processes) {}

  Result<> open(const std::string& url) override;

 private:
  sys::Processes& processes_;
};

}  // namespace kl::win32
