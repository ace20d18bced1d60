/*
 * Prepares the files a browser start depends on and clears away old ones. prepareProfile edits the
 * Preferences file and must run while no browser uses the folder, since a running one rewrites it.
 * writeHandoff puts the target address into a small redirect page and returns that page's own
 * address, built by fileAddress. removeStaleProfiles goes through the shared folder's siblings and
 * deletes those left unused.
 */
#include "window/profile.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/text.h"

namespace kl::window {
namespace {

using nlohmann::json;

constexpr int kDeveloperToolsDisallowed = 2;

// Lets text stand inside a double-quoted attribute or an element: "?a=1&b=2" becomes
// "?a=1&amp;b=2", and a quote cannot end the attribute early.
std::string htmlEscaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Result<> prepareProfile(const std::filesystem::path& folder, bool driven) {
  std::filesystem::path profile = folder / "Default";
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  if (ec) return fail("could not make the window's browser folder {}: {}", pathToUtf8(profile), ec.message());
  std::filesystem::path file = profile / "Preferences";
  // The browser rewrites the file as it runs; keep what it wrote.
  json preferences = json::parse(readFile(file).value_or(""), nullptr, false);
  // A missing or damaged file parses to a non-object, and the preferences start out empty.
  if (!preferences.is_object()) preferences = json::object();
  for (const char* section : {"devtools", "profile"}) {
    // The lookup adds a missing section as null. Each must be an object, since erasing or setting
    // a key in a string or number would throw.
    if (!preferences[section].is_object()) preferences[section] = json::object();
  }
  if (driven) {
    // The folder may have been prepared for a plain window before, and that setting would persist.
    preferences["devtools"].erase("availability");
  } else {
    preferences["devtools"]["availability"] = kDeveloperToolsDisallowed;
  }
  preferences["profile"]["exit_type"] = "Normal";
  preferences["profile"]["exited_cleanly"] = true;
  if (auto written = writeFile(file, preferences.dump(-1, ' ', false, json::error_handler_t::replace)); !written) {
    return fail(wrap(written.error(), "could not prepare the window's browser folder"));
  }
  return {};
}

std::string fileAddress(const std::filesystem::path& file) {
  std::u8string generic = file.generic_u8string();
  std::string path(generic.begin(), generic.end());
  std::string out = path.starts_with('/') ? "file://" : "file:///";
  for (unsigned char c : path) {
    // Works byte by byte on UTF-8, so "é" becomes %C3%A9. Encoding '%', '?' and '#' keeps them
    // part of the path.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("/:-._~").find(static_cast<char>(c)) != std::string_view::npos;
    out += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  }
  return out;
}

Result<std::string> writeHandoff(const std::filesystem::path& folder, const std::string& address,
                                 const std::string& title) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::path file = folder / "open.html";
  std::string page = fmt::format(
      "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url={}\">"
      "<title>{}</title>\n",
      htmlEscaped(address), htmlEscaped(title));
  if (auto written = writeFile(file, page); !written) {
    return fail(wrap(written.error(), "could not write the window's first page"));
  }
  return fileAddress(file);
}

void removeStaleProfiles(const std::filesystem::path& shared,
                         const std::function<bool(const std::filesystem::path&)>& held, std::chrono::seconds age) {
  // With the dash, a shared folder "web" matches "web-1" but not itself.
  std::string prefix = pathToUtf8(shared.filename()) + "-";
  auto now = std::filesystem::file_time_type::clock::now();
  // Collected first and removed after the loop, so the directory does not change under the
  // iterator.
  std::vector<std::filesystem::path> stale;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(shared.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& folder = it->path();
    // Kept apart from ec: an unreadable entry is only skipped, whereas an error in ec ends the
    // listing.
    std::error_code entryError;
    if (!it->is_directory(entryError) || !pathToUtf8(folder.filename()).starts_with(prefix)) continue;
    auto touched = std::filesystem::last_write_time(folder, entryError);
    if (!entryError && now - touched >= age && !held(folder)) stale.push_back(folder);
  }
  // What a browser's helper still holds stays for a later start to remove.
  for (const auto& folder : stale) std::filesystem::remove_all(folder, ec);
}

}  // namespace kl::window
