#include "sys/win32/dpapi.h"

#include <windows.h>

#include <dpapi.h>

#include "base/handle_win32.h"
#include "base/system_error.h"

namespace kl::win32 {
namespace {

// The blob points into `bytes` without copying, so that memory must outlive the API call. The
// const_cast only satisfies the field's type.
DATA_BLOB input(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The bytes of a blob that the data protection API allocated, which is freed here.
std::string take(const DATA_BLOB& blob) {
  LocalMemory<BYTE*> owned(blob.pbData);
  return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
}

}  // namespace

Result<std::string> Dpapi::protect(std::string_view bytes) {
  DATA_BLOB in = input(bytes);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail(lastSystemError());
  }
  return take(out);
}

Result<std::string> Dpapi::unprotect(std::string_view bytes) {
  // Empty input is refused before Windows is asked, with a text of its own.
  if (bytes.empty()) return fail("empty");
  DATA_BLOB in = input(bytes);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail(lastSystemError());
  }
  return take(out);
}

}  // namespace kl::win32
