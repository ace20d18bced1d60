#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace kl::sys {
class Registry;
}

namespace kl::cv {

// One release of Cabinet Vision as the registry describes it.
struct Install {
  std::string Year;             // the key name after "CV ", trimmed
  std::string Version;          // "Installer_CurrentProductVer"; empty when unreadable
  std::string LocalDBInstance;  // the LocalDB server name; empty when unreadable

  bool operator==(const Install&) const = default;
};

// The releases on this PC, newest first; never an empty list without an error.
Result<std::vector<Install>> Installs(sys::Registry& registry);

// The LocalDB instance name: what follows the last backslash of the server name.
std::string InstanceName(const Install& install);

// The job files this user opened last in the release of `year`, most recent first;
// empty when there are none or they can't be read.
std::vector<std::string> RecentJobFiles(sys::Registry& registry, const std::string& year);

}  // namespace kl::cv
