#include "install/install.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/env.h"
#include "base/file.h"
#include "base/text.h"
#include "config/log.h"
#include "cv/install.h"
#include "install/button.h"
#include "install/copy_file.h"
#include "install/picture.h"
#include "install/startup.h"

namespace kl::install {
namespace {

// Whether two paths name one place as Windows reads paths: cleaned, letter case aside.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Only the text is compared, so C:\Apps\.\x.exe equals c:\apps\X.EXE, but a link to the same
  // file does not.
  return equalFold(pathToUtf8(a.lexically_normal()), pathToUtf8(b.lexically_normal()));
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += between;
    out += part;
  }
  return out;
}

// What removal should have taken from the install folder and did not, as the box
// says it: the names of all that is left in it (all but the running installed copy
// when that stays), or the folder itself when it cannot be looked into; nothing when
// nothing is left.
std::optional<std::string> leftIn(const std::filesystem::path& dir, bool keepProgram) {
  std::string folder = "the folder " + pathToUtf8(dir);
  std::error_code ec;
  bool there = std::filesystem::exists(dir, ec);
  if (!ec && !there) return std::nullopt;
  std::vector<std::string> names;
  std::filesystem::directory_iterator entries;
  if (!ec) entries = std::filesystem::directory_iterator(dir, ec);
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    std::string name = pathToUtf8(entries->path().filename());
    if (!(keepProgram && equalFold(name, kProgramFile))) names.push_back(std::move(name));
  }
  if (ec) return folder + ", which could not be looked into (" + ec.message() + ")";
  if (names.empty()) return std::nullopt;
  std::ranges::sort(names);
  return "in " + folder + ": " + joined(names, ", ");
}

}  // namespace

kl::Result<std::filesystem::path> Dir() {
  std::string local = getEnv("LOCALAPPDATA");
  if (local.empty()) {
    return fail(
        "Windows did not say where this user's programs live (LOCALAPPDATA is empty). Sign out of Windows and back in, "
        "then run the installer again");
  }
  return pathFromUtf8(local) / "Programs" / "KLPush";
}

// Any step that fails counts as not installed, including a missing installed file, which has no
// identity to compare.
bool Installed(const Platform& platform) {
  auto dir = Dir();
  if (!dir) return false;
  auto self = platform.processes.selfPath();
  if (!self) return false;
  auto own = fileIdentity(pathFromUtf8(*self));
  auto installed = fileIdentity(*dir / kProgramFile);
  return own && installed && *own == *installed;
}

std::string versionText(const FileVersion& version) {
  std::string text = fmt::format("{}.{}.{}", version[0], version[1], version[2]);
  if (version[3] != 0) text += fmt::format(".{}", version[3]);
  return text;
}

std::optional<NewerInstall> newerInstalled(const Platform& platform) {
  auto dir = Dir();
  auto self = platform.processes.selfPath();
  if (!dir || !self) return std::nullopt;
  auto own = platform.fileVersion(pathFromUtf8(*self));
  auto installed = platform.fileVersion(*dir / kProgramFile);
  if (!own || !installed || *installed <= *own) return std::nullopt;
  return NewerInstall{*installed, *own};
}

kl::Result<InstallResult> Run(const Platform& platform) {
  auto releases = cv::Installs(platform.registry);
  bool mozaik = platform.mozaikFound();
  if (!releases && !mozaik) {
    return fail(
        "Neither Cabinet Vision nor Mozaik was found on this PC, so there is nothing to push from. Install Kerfloom "
        "Push on the PC that runs your design program");
  }

  auto dir = Dir();
  if (!dir) return fail(std::move(dir.error()));
  if (auto made = createDirectories(*dir); !made) {
    return fail(wrap(std::move(made.error()), "could not make the folder {}", pathToUtf8(*dir)));
  }

  std::filesystem::path target = *dir / kProgramFile;
  auto self = platform.processes.selfPath();
  if (!self) return fail(wrap(std::move(self.error()), "could not find this program's own file"));
  if (auto newer = newerInstalled(platform)) {
    config::Log("kept the installed Kerfloom Push {}: this copy is the older {}", versionText(newer->installed),
                versionText(newer->own));
  } else if (!samePath(pathFromUtf8(*self), target)) {
    if (auto copied = copyFile(pathFromUtf8(*self), target); !copied) {
      return fail(
          wrap(std::move(copied.error()),
               "could not copy the program to {}. If Kerfloom Push is open, close it and run the installer again",
               pathToUtf8(target)));
    }
  }

  std::filesystem::path picture = *dir / kPictureFile;
  if (auto written = writeOrdinaryFile(picture, buttonPicture()); !written) {
    return fail(wrap(std::move(written.error()), "could not write the button picture to {}", pathToUtf8(picture)));
  }

  InstallResult result;
  std::string line = commandLine(pathToUtf8(target), platform.shortPath);
  for (const cv::Install& release : releases.value_or(std::vector<cv::Install>{})) {
    if (auto added = addButton(platform.registry, release.Year, line, pathToUtf8(picture)); !added) {
      return fail(std::move(added.error()));
    }
    result.Releases.push_back(release.Year);
  }

  if (mozaik) {
    removeOldShortcut(platform);
    if (auto watching = watchMozaik(platform, pathToUtf8(target)); !watching) return fail(std::move(watching.error()));
    result.Mozaik = true;
  }
  return result;
}

kl::Result<> Remove(const Platform& platform) {
  std::vector<std::string> left;
  if (auto releases = cv::Installs(platform.registry)) {
    for (const cv::Install& release : *releases) {
      if (!removeButtons(platform.registry, release.Year))
        left.push_back("the button in Cabinet Vision " + release.Year);
    }
  }
  auto dir = Dir();
  if (!dir) return fail(std::move(dir.error()));
  removeOldShortcut(platform);
  if (!removeStartEntry(platform)) {
    left.push_back(
        "the start with Windows (the value \"Kerfloom Push\" under "
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run)");
  }
  platform.closeButton();

  std::error_code ignored;
  std::filesystem::path target = *dir / kProgramFile;
  std::filesystem::remove(*dir / kPictureFile, ignored);
  std::filesystem::remove(partialCopy(target), ignored);  // left by a copy that was cut short
  removeOldCopies(target);
  const bool keepProgram = Installed(platform);
  if (!keepProgram) {
    std::filesystem::remove(target, ignored);
    std::filesystem::remove(*dir, ignored);  // only when nothing else is left in it
  }
  if (auto files = leftIn(*dir, keepProgram)) left.push_back(std::move(*files));
  if (left.empty()) return {};
  return fail(
      "Push to Kerfloom could not be removed completely. Still there: {}. Close Kerfloom Push and Cabinet Vision, then "
      "remove it again.",
      joined(left, "; "));
}

}  // namespace kl::install
