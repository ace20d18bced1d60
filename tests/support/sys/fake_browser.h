#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sys/browser.h"

namespace kl::test {

// A browser that keeps the addresses it was asked to open, or refuses them all.
class FakeBrowser final : public sys::Browser {
 public:
  std::vector<std::string> opened;
  std::optional<Error> refusal;

  Result<> open(const std::string& url) override {
    if (refusal) return fail(*refusal);
    opened.push_back(url);
    return {};
  }
};

}  // namespace kl::test
