#pragma once

#include <string>
#include <string_view>

namespace kl::cv {

// One release of Cabinet Vision as the registry describes it.
struct Install {
  std::string Year;             // the key name after "CV ", trimmed
  std::string Version;          // "Installer_CurrentProductVer"; empty when unreadable
  std::string LocalDBInstance;  // the LocalDB server name; empty when unreadable

  bool operator==(const Install&) const = default;
};

// The LocalDB instance name: what follows the last backslash of the server name.
inline std::string InstanceName(const Install& install) {
  std::string_view server = install.LocalDBInstance;
  size_t slash = server.rfind('\\');
  return std::string(slash == std::string_view::npos ? server : server.substr(slash + 1));
}

}  // namespace kl::cv
