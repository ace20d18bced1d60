#pragma once

#include <string>

#include "base/env.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace kl::test {

// Points APPDATA at a fresh folder for the life of the owner, so the settings
// folder is the test's own.
class ScopedAppData {
 public:
  ScopedAppData() : previous_(getEnv("APPDATA")) { setEnv("APPDATA", pathToUtf8(dir_.path())); }
  ScopedAppData(const ScopedAppData&) = delete;
  ScopedAppData& operator=(const ScopedAppData&) = delete;
  ~ScopedAppData() { setEnv("APPDATA", previous_); }

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path settings() const { return dir_.path() / "Kerfloom" / "Push"; }

 private:
  TempDir dir_;
  std::string previous_;
};

}  // namespace kl::test
