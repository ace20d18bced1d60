#include "sys/win32/registry.h"

#include <windows.h>

#include <utility>

#include "base/system_error.h"
#include "sys/win32/handle.h"
#include "sys/win32/wide.h"

namespace kl::win32 {
namespace {

struct KeyTraits {
  using Type = HKEY;
  static bool valid(HKEY key) { return key != nullptr; }
  static void close(HKEY key) { RegCloseKey(key); }
};

class Key final : public sys::RegistryKey {
 public:
  explicit Key(HKEY key) : key_(key) {}

  Result<std::vector<std::string>> subkeyNames() override {
    return names([&](DWORD index, wchar_t* name, DWORD* length) {
      return RegEnumKeyExW(key_.get(), index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
  }

  Result<std::vector<std::string>> valueNames() override {
    return names([&](DWORD index, wchar_t* name, DWORD* length) {
      return RegEnumValueW(key_.get(), index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
  }

  std::optional<std::string> text(std::string_view name) override {
    std::wstring wname = wide(name);
    DWORD type = 0;
    DWORD size = 0;
    // RegQueryValueExW, unlike RegGetValueW, never expands REG_EXPAND_SZ.
    LSTATUS status = RegQueryValueExW(key_.get(), wname.c_str(), nullptr, &type, nullptr, &size);
    for (;;) {
      if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
      std::wstring data((size + sizeof(wchar_t) - 1) / sizeof(wchar_t), L'\0');
      DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
      status = RegQueryValueExW(key_.get(), wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
      if (status == ERROR_MORE_DATA) {
        size = got;
        status = ERROR_SUCCESS;
        continue;  // it grew in between
      }
      if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
      data.resize(got / sizeof(wchar_t));
      // Stored text need not end in a null, and may hold more than one.
      if (size_t end = data.find(L'\0'); end != std::wstring::npos) data.resize(end);
      return narrow(data);
    }
  }

 private:
  template <class Enumerate>
  Result<std::vector<std::string>> names(Enumerate enumerate) {
    DWORD longestSubkey = 0;
    DWORD longestValue = 0;
    LSTATUS status = RegQueryInfoKeyW(key_.get(), nullptr, nullptr, nullptr, nullptr, &longestSubkey, nullptr, nullptr,
                                      &longestValue, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return fail(systemError(status));
    std::wstring buffer(std::max(longestSubkey, longestValue) + 1, L'\0');
    std::vector<std::string> out;
    for (DWORD index = 0;;) {
      DWORD length = static_cast<DWORD>(buffer.size());
      status = enumerate(index, buffer.data(), &length);
      if (status == ERROR_NO_MORE_ITEMS) return out;
      if (status == ERROR_MORE_DATA) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (status != ERROR_SUCCESS) return fail(systemError(status));
      out.push_back(narrow(std::wstring_view(buffer.data(), length)));
      ++index;
    }
  }

  Owner<KeyTraits> key_;
};

}  // namespace

Result<std::unique_ptr<sys::RegistryKey>> Registry::openRead(sys::RegistryRoot root, std::string_view path) {
  HKEY base = root == sys::RegistryRoot::localMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(base, wide(path).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key);
  if (status != ERROR_SUCCESS) return fail(systemError(status));
  return std::make_unique<Key>(key);
}

}  // namespace kl::win32
