#pragma once

#include <filesystem>

#include "base/text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kl::test {

// Points APPDATA at a fresh folder for the life of the owner, so the settings
// folder is the test's own, and LOCALAPPDATA into it, so is an install.
class ScopedAppData {
 public:
  ScopedAppData() = default;
  ScopedAppData(const ScopedAppData&) = delete;
  ScopedAppData& operator=(const ScopedAppData&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path settings() const { return dir_.path() / "Kerfloom" / "Push"; }

  // Puts a copy of `program` into the install folder under this LOCALAPPDATA, as the
  // installer does, and gives the copy's path: a window started from it finds itself
  // installed and installs nothing.
  std::string install(const std::filesystem::path& program) const {
    std::filesystem::path folder = dir_.path() / "Local" / "Programs" / "KLPush";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(program, folder / "KLPush.exe", std::filesystem::copy_options::overwrite_existing);
    return pathToUtf8(folder / "KLPush.exe");
  }

 private:
  TempDir dir_;
  ScopedEnv env_{"APPDATA", pathToUtf8(dir_.path())};
  ScopedEnv local_{"LOCALAPPDATA", pathToUtf8(dir_.path() / "Local")};
};

}  // namespace kl::test
