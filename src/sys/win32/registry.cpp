#include "sys/win32/registry.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "base/handle_win32.h"
#include "base/system_error.h"
#include "sys/win32/wide.h"

namespace kl::win32 {
namespace {

class Key final : public sys::RegistryKey {
 public:
  explicit Key(HKEY key) : key_(key) {}

  Result<std::vector<std::string>> subkeyNames() override {
    // The lambda hides which enumeration call is used, so names() can run the same loop for
    // subkeys and values.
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
    auto value = read(name, [](DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; });
    if (!value) return std::nullopt;
    // The division drops an incomplete last character: 7 stored bytes give 3 characters, and only
    // 6 bytes are copied.
    std::wstring data(value->size() / sizeof(wchar_t), L'\0');
    std::memcpy(data.data(), value->data(), data.size() * sizeof(wchar_t));
    // Stored text need not end in a null, and may hold more than one.
    if (size_t end = data.find(L'\0'); end != std::wstring::npos) data.resize(end);
    return narrow(data);
  }

  std::optional<std::string> binary(std::string_view name) override {
    return read(name, [](DWORD type) { return type == REG_BINARY; });
  }

  Result<> setText(std::string_view name, std::string_view data) override {
    std::wstring text = wide(data);
    // The size is in bytes, not characters: "ab" gives (2 + 1) * 2 = 6.
    DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));  // with its null
    LSTATUS status =
        RegSetValueExW(key_.get(), wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    if (status != ERROR_SUCCESS) return fail(systemError(status));
    return {};
  }

  Result<> deleteValue(std::string_view name) override {
    // The status is passed on unchanged, so a missing value arrives as ERROR_FILE_NOT_FOUND.
    LSTATUS status = RegDeleteValueW(key_.get(), wide(name).c_str());
    if (status != ERROR_SUCCESS) return fail(systemError(status));
    return {};
  }

 private:
  // The bytes of a value whose type `wanted` accepts. RegQueryValueExW, unlike
  // RegGetValueW, never expands REG_EXPAND_SZ.
  template <class Wanted>
  std::optional<std::string> read(std::string_view name, Wanted wanted) {
    std::wstring wname = wide(name);
    DWORD type = 0;
    DWORD size = 0;
    // Without a data buffer the call reports only the type and size.
    LSTATUS status = RegQueryValueExW(key_.get(), wname.c_str(), nullptr, &type, nullptr, &size);
    for (;;) {
      // A missing value or an unwanted type ends here, before any data is fetched.
      if (status != ERROR_SUCCESS || !wanted(type)) return std::nullopt;
      std::string data(size, '\0');
      DWORD got = size;
      status = RegQueryValueExW(key_.get(), wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
      if (status == ERROR_MORE_DATA) {
        // `got` now holds the size needed. The status must be cleared, or the check at the top of
        // the loop would give up: a value that grew from 10 to 24 bytes is read again with 24.
        size = got;
        status = ERROR_SUCCESS;
        continue;  // it grew in between
      }
      // The type is checked again because the value may have been replaced since the first query.
      if (status != ERROR_SUCCESS || !wanted(type)) return std::nullopt;
      // The value may also have shrunk, so the text is cut to what was read.
      data.resize(got);
      return data;
    }
  }

  // Collects names by asking for index 0, 1, 2 and so on until Windows reports no more items. Any
  // other failure drops the names gathered so far and returns the error.
  template <class Enumerate>
  Result<std::vector<std::string>> names(Enumerate enumerate) {
    DWORD longestSubkey = 0;
    DWORD longestValue = 0;
    LSTATUS status = RegQueryInfoKeyW(key_.get(), nullptr, nullptr, nullptr, nullptr, &longestSubkey, nullptr, nullptr,
                                      &longestValue, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return fail(systemError(status));
    // The reported lengths leave out the null, hence the extra character. One buffer serves both
    // kinds: longest names of 12 and 30 give 31.
    std::wstring buffer(std::max(longestSubkey, longestValue) + 1, L'\0');
    std::vector<std::string> out;
    for (DWORD index = 0;;) {
      // The call takes the buffer's size here and replaces it with the name's length without the
      // null, so it is set anew each round.
      DWORD length = static_cast<DWORD>(buffer.size());
      status = enumerate(index, buffer.data(), &length);
      if (status == ERROR_NO_MORE_ITEMS) return out;
      if (status == ERROR_MORE_DATA) {
        // A longer name was added after the lengths were read; the index stays, so the same entry
        // is tried again.
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (status != ERROR_SUCCESS) return fail(systemError(status));
      out.push_back(narrow(std::wstring_view(buffer.data(), length)));
      ++index;
    }
  }

  KeyHandle key_;
};

HKEY rootKey(sys::RegistryRoot root) {
  return root == sys::RegistryRoot::localMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

}  // namespace

Result<std::unique_ptr<sys::RegistryKey>> Registry::openRead(sys::RegistryRoot root, std::string_view path) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(rootKey(root), wide(path).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key);
  if (status != ERROR_SUCCESS) return fail(systemError(status));
  // The Key takes over the handle and closes it.
  return std::make_unique<Key>(key);
}

Result<std::unique_ptr<sys::RegistryKey>> Registry::openWrite(sys::RegistryRoot root, std::string_view path,
                                                              Missing missing) {
  // KEY_SET_VALUE covers both setting and deleting values; KEY_READ keeps reading and listing
  // possible on the same key.
  constexpr REGSAM access = KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY;
  HKEY key = nullptr;
  // RegCreateKeyExW opens the key if it already exists, so `create` leaves existing values alone.
  // A key it makes is non-volatile and outlasts a restart.
  LSTATUS status = missing == Missing::create ? RegCreateKeyExW(rootKey(root), wide(path).c_str(), 0, nullptr,
                                                                REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr)
                                              : RegOpenKeyExW(rootKey(root), wide(path).c_str(), 0, access, &key);
  if (status != ERROR_SUCCESS) return fail(systemError(status));
  return std::make_unique<Key>(key);
}

}  // namespace kl::win32
