#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "base/secure.h"
#include "base/text.h"

namespace kl::test {

// A fresh folder under the system's temporary folder, removed with everything in it
// when the owner goes.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() / pathFromUtf8("kl-test-" + randomHex(8).value());
    std::filesystem::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string utf8() const { return pathToUtf8(path_); }

 private:
  std::filesystem::path path_;
};

}  // namespace kl::test
