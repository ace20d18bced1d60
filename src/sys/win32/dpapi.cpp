#include "sys/win32/dpapi.h"

#include <windows.h>

#include <dpapi.h>

#include "base/system_error.h"

namespace kl::win32 {
namespace {

// Owns a buffer that the data protection API allocated.
struct LocalBlob {
  DATA_BLOB blob{};
  LocalBlob() = default;
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;
  ~LocalBlob() {
    if (blob.pbData != nullptr) LocalFree(blob.pbData);
  }
  std::string copy() const { return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData); }
};

DATA_BLOB input(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

Result<std::string> Dpapi::protect(std::string_view bytes) {
  DATA_BLOB in = input(bytes);
  LocalBlob out;
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    return fail(lastSystemError());
  }
  return out.copy();
}

Result<std::string> Dpapi::unprotect(std::string_view bytes) {
  if (bytes.empty()) return fail("empty");
  DATA_BLOB in = input(bytes);
  LocalBlob out;
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    return fail(lastSystemError());
  }
  return out.copy();
}

}  // namespace kl::win32
