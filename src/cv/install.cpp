/*
 * Turns registry entries into the list of installed Cabinet Vision releases and into a user's
 * recent job files. Installs walks the release keys under one machine-wide key and fills an
 * Install from two sibling keys per release; the server name stored there is what InstanceName
 * cuts down. RecentJobFiles works on the current user's hive and needs just the year. A missing
 * product key is an error, while a missing value or recent list comes back empty.
 */
#include "cv/install.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "sys/registry.h"

namespace kl::cv {
namespace {

using sys::RegistryRoot;

constexpr const char* kCabinetVisionKey = "SOFTWARE\\Hexagon\\CABINET VISION";

std::string readText(sys::Registry& registry, const std::string& path, const char* value) {
  auto key = registry.openRead(RegistryRoot::localMachine, path);
  if (!key) return {};
  return (*key)->text(value).value_or("");
}

// The number that orders a recent-file value: its digits read as one decimal number;
// names without a usable number come after all numbered ones.
int64_t recentOrder(std::string_view name) {
  constexpr int64_t kUnnumbered = int64_t{1} << 30;
  int64_t n = 0;
  bool digits = false;
  for (char c : name) {
    if (c < '0' || c > '9') continue;
    digits = true;
    // Capping after each digit keeps n * 10 far inside 64 bits however long the name is. "File12"
    // gives 1, then 12; a name with twelve nines stays at the cap and ties with the unnumbered
    // ones.
    n = std::min<int64_t>(n * 10 + (c - '0'), kUnnumbered);
  }
  // A number of 0 counts as no number, so "File0" sorts behind "File1".
  return digits && n != 0 ? n : kUnnumbered;
}

}  // namespace

Result<std::vector<Install>> Installs(sys::Registry& registry) {
  auto root = registry.openRead(RegistryRoot::localMachine, kCabinetVisionKey);
  if (!root) {
    return fail(wrap(std::move(root.error()), "Cabinet Vision is not installed on this PC (no {} key in the registry)",
                     kCabinetVisionKey));
  }
  auto names = (*root)->subkeyNames();
  root->reset();
  if (!names) return fail(wrap(std::move(names.error()), "could not read the Cabinet Vision registry key"));

  std::vector<Install> installs;
  std::string base = std::string(kCabinetVisionKey) + "\\";
  for (const std::string& name : *names) {
    if (!name.starts_with("CV ")) continue;
    Install install;
    install.Year = std::string(trimSpace(std::string_view(name).substr(3)));
    install.Version = readText(registry, base + name, "Installer_CurrentProductVer");
    // The instance is kept beside the release key, not in it: "CV 2024" gives Year "2024", and the
    // server name is read from "Common 2024".
    install.LocalDBInstance = readText(registry, base + "Common " + install.Year, "LocalDBInstance");
    installs.push_back(std::move(install));
  }
  if (installs.empty()) {
    return fail("Cabinet Vision is not installed on this PC (no release found under {})", kCabinetVisionKey);
  }
  // Years are compared as text, which puts "2024" before "2023".
  std::stable_sort(installs.begin(), installs.end(),
                   [](const Install& a, const Install& b) { return a.Year > b.Year; });
  return installs;
}

std::string InstanceName(const Install& install) {
  std::string_view server = install.LocalDBInstance;
  size_t slash = server.rfind('\\');
  // A server name without a backslash is returned whole; "(localdb)\CV24" gives "CV24".
  return std::string(slash == std::string_view::npos ? server : server.substr(slash + 1));
}

std::vector<std::string> RecentJobFiles(sys::Registry& registry, const std::string& year) {
  auto key = registry.openRead(RegistryRoot::currentUser,
                               std::string(kCabinetVisionKey) + "\\CV " + year + "\\Recent File List");
  if (!key) return {};
  auto names = (*key)->valueNames();
  if (!names) return {};
  std::stable_sort(names->begin(), names->end(),
                   [](const std::string& a, const std::string& b) { return recentOrder(a) < recentOrder(b); });
  std::vector<std::string> files;
  for (const std::string& name : *names) {
    auto path = (*key)->text(name);
    // Unreadable and empty entries are dropped, so the list can be shorter than the key's list of
    // values.
    if (path && !path->empty()) files.push_back(std::move(*path));
  }
  return files;
}

}  // namespace kl::cv
