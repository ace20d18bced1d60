/*
 * Gives install tests a Platform built on doubles that the test controls. The callbacks read the
 * harness's fields when they are called, so a test can change `mozaik`, `versions` or `shortForms`
 * at any time and the next call sees it. Member order matters: the folder comes before the
 * variables that point into it, and the doubles before the platform that takes them.
 */
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/file.h"
#include "base/text.h"
#include "install/platform.h"
#include "support/scoped_env.h"
#include "support/sys/fake_processes.h"
#include "support/sys/fake_registry.h"
#include "support/temp_dir.h"

namespace kl::install {

using sys::RegistryRoot;

inline const std::string kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline const std::string kApprovedKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline const std::string kMachineKey = "SOFTWARE\\Hexagon\\CABINET VISION";

// A PC in a temporary folder: LOCALAPPDATA and APPDATA point into it, a downloaded copy
// of the program waits in Downloads, and the registry, the processes, short paths and
// the Mozaik button are doubles.
struct Harness {
  test::TempDir root;
  test::ScopedEnv local{"LOCALAPPDATA", pathToUtf8(root.path() / "Local")};
  test::ScopedEnv roaming{"APPDATA", pathToUtf8(root.path() / "Roaming")};
  test::FakeRegistry registry;
  test::FakeProcesses processes;
  std::map<std::string, std::string> shortForms;  // paths that have a short form
  std::map<std::string, FileVersion> versions;    // program files that carry a version resource
  bool mozaik = false;
  bool buttonShowing = false;
  int closed = 0;

  // The callbacks hold `this`, so the harness must stay where it was built.
  Platform platform{
      registry,
      processes,
      [this](const std::string& path) -> kl::Result<std::string> {
        auto it = shortForms.find(path);
        // A path the test did not list fails, so code that falls back to the long path can be
        // exercised.
        if (it == shortForms.end()) return fail("no short path");
        return it->second;
      },
      [this] { return mozaik; },
      [this] { return buttonShowing; },
      [this] { ++closed; },
      [this] {
        return std::vector{desktop(), programs()};
      },
      [this](const std::filesystem::path& program) -> std::optional<FileVersion> {
        auto it = versions.find(pathToUtf8(program));
        if (it == versions.end()) return std::nullopt;
        return it->second;
      },
  };

  // Only Downloads is made here; Desktop, Programs and the install folder do not exist until
  // something creates them. Setting `self` makes the downloaded copy the program that appears to
  // be running.
  Harness() {
    std::filesystem::create_directories(downloaded().parent_path());
    (void)writeFile(downloaded(), "the new program");
    processes.self = pathToUtf8(downloaded());
  }

  std::filesystem::path downloaded() const { return root.path() / "Downloads" / "KLPush.exe"; }
  std::filesystem::path installDir() const { return root.path() / "Local" / "Programs" / "KLPush"; }
  std::filesystem::path installed() const { return installDir() / "KLPush.exe"; }
  std::filesystem::path desktop() const { return root.path() / "Desktop"; }
  std::filesystem::path programs() const { return root.path() / "Roaming" / "Start Menu" / "Programs"; }

  // The shortcut that earlier versions left on the desktop.
  std::filesystem::path oldShortcut() const { return desktop() / "Push to Kerfloom (Mozaik).lnk"; }
  // Makes the desktop folder first, since the constructor does not.
  void leaveOldShortcut() const {
    std::filesystem::create_directories(desktop());
    (void)writeFile(oldShortcut(), "a shortcut");
  }

  void addRelease(const std::string& year) {
    // For "2024" the value goes under "...\CABINET VISION\CV 2024", the parent of the key that
    // `settings("2024")` names.
    registry.set(RegistryRoot::localMachine, kMachineKey + "\\CV " + year, "Installer_CurrentProductVer", "1");
  }
  static std::string settings(const std::string& year) {
    return "SOFTWARE\\Hexagon\\CABINET VISION\\CV " + year + "\\Settings";
  }
  // The marker lets a test tell an absent value from an empty one.
  std::string userText(const std::string& path, const std::string& name) const {
    auto v = registry.value(RegistryRoot::currentUser, path, name);
    return v ? v->data : "<missing>";
  }
};

}  // namespace kl::install
