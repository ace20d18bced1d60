/*
 * Looks for an installed browser, finishing all places for one candidate before it turns to the
 * next, so the order of kCandidates is the order of preference. A path is returned only once
 * search.exists confirms it, so an entry left by an uninstalled browser does not end the search.
 */
#include "window/find_browser.h"

#include <array>

namespace kl::window {
namespace {

struct Candidate {
  std::string_view exe;
  std::string_view folder;  // below an install root
};

constexpr std::array kCandidates = {
    Candidate{"msedge.exe", "Microsoft\\Edge\\Application"},
    Candidate{"chrome.exe", "Google\\Chrome\\Application"},
};

// Per-machine installs go to either Program Files; per-user ones to the local
// application data.
constexpr std::array kRoots = {"ProgramFiles(x86)", "ProgramFiles", "ProgramW6432", "LOCALAPPDATA"};

std::string unquoted(std::string path) {
  // The size check keeps a lone quote from counting as both ends.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') return path.substr(1, path.size() - 2);
  return path;
}

}  // namespace

Result<std::string> findBrowser(sys::Registry& registry, const BrowserSearch& search) {
  for (const Candidate& c : kCandidates) {
    std::string appPath = fmt::format("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\{}", c.exe);
    for (sys::RegistryRoot root : {sys::RegistryRoot::currentUser, sys::RegistryRoot::localMachine}) {
      auto key = registry.openRead(root, appPath);
      if (!key) continue;
      auto path = (*key)->text("");
      if (path && !path->empty() && search.exists(unquoted(*path))) return unquoted(*path);
    }
    for (const char* root : kRoots) {
      std::string base = search.env(root);
      // Without a base the path would start with a backslash and point into the current drive's
      // root.
      if (base.empty()) continue;
      std::string path = fmt::format("{}\\{}\\{}", base, c.folder, c.exe);
      if (search.exists(path)) return path;
    }
  }
  return fail("neither Microsoft Edge nor Google Chrome was found");
}

}  // namespace kl::window
