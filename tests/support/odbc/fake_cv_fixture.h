#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/file.h"
#include "base/text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kl::test {

// The fixture file that the fake SQL Server driver (and the fake LocalDB tool)
// read, named by KL_FAKE_CV. Natively each test gets a file of its own, because the
// cases run at the same time. Under Wine the driver reads the host environment the
// test program was started with, which the program cannot change, so it writes to
// the file the test's environment names (a Unix path, reached through drive Z:).
class FakeCvFixture {
 public:
  FakeCvFixture() {
#ifdef _WIN32
    std::string hostPath = getEnv("KL_FAKE_CV");
    std::string windows = "Z:" + hostPath;
    for (char& c : windows) {
      if (c == '/') c = '\\';
    }
    path_ = pathFromUtf8(windows);
    std::filesystem::create_directories(path_.parent_path());
#else
    dir_ = std::make_unique<TempDir>();
    path_ = dir_->path() / "fixture.json";
    env_ = std::make_unique<ScopedEnv>("KL_FAKE_CV", pathToUtf8(path_));
#endif
    std::error_code ec;
    std::filesystem::remove(logPath(), ec);
  }

  void write(const nlohmann::json& fixture) const { (void)writeFile(path_, fixture.dump()); }

  // What the driver logged beside the fixture: one line per connection, and per
  // statement and fetch when the fixture asks for "trace".
  std::string log() const { return readFile(logPath()).value_or(""); }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path logPath() const { return path_.parent_path() / "odbc.log"; }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ScopedEnv> env_;
  std::filesystem::path path_;
};

}  // namespace kl::test
