#pragma once

#include <string>

#include "sys/protect.h"

namespace kl::test {

// Data protection that ties a blob to one user name, like Windows ties it to one
// account: another user's FakeProtection refuses it.
class FakeProtection final : public sys::DataProtection {
 public:
  explicit FakeProtection(std::string user = "alice") : user_(std::move(user)) {}

  bool failProtect = false;

  Result<std::string> protect(std::string_view bytes) override {
    if (failProtect) return fail("Access is denied");
    std::string blob = "blob:" + user_ + ":";
    for (char c : bytes) blob.push_back(static_cast<char>(c ^ 0x5a));
    return blob;
  }

  Result<std::string> unprotect(std::string_view bytes) override {
    if (bytes.empty()) return fail("empty");
    std::string head = "blob:" + user_ + ":";
    if (!bytes.starts_with(head)) return fail("The data is invalid");
    std::string plain;
    for (char c : bytes.substr(head.size())) plain.push_back(static_cast<char>(c ^ 0x5a));
    return plain;
  }

 private:
  std::string user_;
};

}  // namespace kl::test
