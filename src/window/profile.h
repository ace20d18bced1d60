#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"

namespace kl::window {

// Readies a browser profile folder before a start. A browser that was ended rather than
// closed is taken as closed, so no "restore pages" offer covers the page. Developer
// tools and page source are switched off for every window of it, unless the window is
// `driven` over the pipe: the browser then refuses the pipe the page too, and the host
// keeps them shut itself.
Result<> prepareProfile(const std::filesystem::path& folder, bool driven);

// Writes a page into `folder` that sends the window on to `address` at once, and
// returns its file address: how a browser that is not driven over its pipe learns an
// address that must not be on its command line.
Result<std::string> writeHandoff(const std::filesystem::path& folder, const std::string& address,
                                 const std::string& title);

// The file address of a local file.
std::string fileAddress(const std::filesystem::path& file);

// Removes the folders "<name>-*" beside `shared` that earlier starts made for
// themselves and left behind: those that `held` says no browser uses and that were
// not touched for `age`, since another start may have just made one.
void removeStaleProfiles(const std::filesystem::path& shared,
                         const std::function<bool(const std::filesystem::path&)>& held,
                         std::chrono::seconds age = std::chrono::minutes(1));

}  // namespace kl::window
