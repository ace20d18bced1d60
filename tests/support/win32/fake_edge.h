#pragma once

// The fake browser (tests/support/window) as the user's Microsoft Edge, and the page
// address that the window it opened was sent to.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "base/file.h"
#include "sys/win32/wide.h"

namespace kl::test {

// Names `program` under App Paths as the user's Microsoft Edge while the owner lives.
class FakeEdgeInstalled {
 public:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

  explicit FakeEdgeInstalled(const std::string& program) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    std::wstring path = win32::wide(program);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  FakeEdgeInstalled(const FakeEdgeInstalled&) = delete;
  FakeEdgeInstalled& operator=(const FakeEdgeInstalled&) = delete;
  ~FakeEdgeInstalled() { RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }
};

// The address, token included, that the fake browser logging into `folder` navigated to
// first, once it has.
inline std::optional<std::string> navigatedTo(const std::filesystem::path& folder) {
  std::string log = readFile(folder / "browser.log").value_or("");
  std::smatch m;
  if (!std::regex_search(log, m, std::regex("(?:^|\n)\\d+ navigate (\\S+)"))) return std::nullopt;
  return m[1].str();
}

}  // namespace kl::test
