/*
 * Makes real shell links and redirects the user's shell folders in the real registry, for tests
 * that run against Windows itself. Each folder is handled by one Value, which saves the old data,
 * writes the new and restores it when destroyed.
 */
#pragma once

#include <windows.h>

#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <optional>
#include <string>

#include "sys/win32/wide.h"

namespace kl::test {

// Writes a real shortcut to `target` into `file`, as the shell makes them. False when
// the shell would not.
inline bool makeShortcut(const std::filesystem::path& file, const std::string& target) {
  // S_FALSE, for a thread already initialized, also counts as success and needs its own
  // CoUninitialize; a failure must not be balanced.
  bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  IShellLinkW* link = nullptr;
  IPersistFile* persist = nullptr;
  // The chain stops at the first failure, leaving later pointers null for the checks below.
  bool saved = SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                          reinterpret_cast<void**>(&link))) &&
               SUCCEEDED(link->SetPath(win32::wide(target).c_str())) &&
               SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
               SUCCEEDED(persist->Save(file.c_str(), TRUE));
  // Both interfaces must be released before COM is shut down.
  if (persist != nullptr) persist->Release();
  if (link != nullptr) link->Release();
  if (initialized) CoUninitialize();
  return saved;
}

// Points the user's Desktop and Start-menu Programs folders elsewhere, as a redirected
// profile does, and puts back what was there when the owner goes.
class ScopedShellFolders {
 public:
  ScopedShellFolders(const std::filesystem::path& desktop, const std::filesystem::path& programs)
      : desktop_(L"Desktop", desktop), programs_(L"Programs", programs) {}

 private:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

  class Value {
   public:
    Value(const wchar_t* name, const std::filesystem::path& folder) : name_(name) {
      wchar_t previous[1024];
      DWORD size = sizeof previous;
      // RRF_NOEXPAND keeps variables such as %USERPROFILE% as written, so they are restored
      // unexpanded.
      if (RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, previous, &size) ==
          ERROR_SUCCESS) {
        previous_ = previous;
      }
      set(folder.wstring());
    }
    // A copy would restore the value twice.
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value() {
      if (previous_) {
        set(*previous_);
      } else {
        // There was no value before, so restoring means removing it.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, name_);
      }
    }

   private:
    void set(const std::wstring& data) {
      // The size is in bytes and includes the closing zero.
      RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name_, REG_EXPAND_SZ, data.c_str(),
                      static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
    const wchar_t* name_;
    std::optional<std::wstring> previous_;
  };

  Value desktop_;
  Value programs_;
};

}  // namespace kl::test
