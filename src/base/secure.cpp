#include "base/secure.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <bcrypt.h>
#else
#include <sys/random.h>
#include <cerrno>
#include <cstring>
#endif

namespace kl {
namespace {

Result<> fillRandom(unsigned char* out, size_t size) {
#ifdef _WIN32
  NTSTATUS status = BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0)
    return fail("the system's random source failed (status 0x{:08x})", static_cast<unsigned long>(status));
#else
  while (size > 0) {
    ssize_t n = getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("the system's random source failed: {}", std::strerror(errno));
    }
    out += n;
    size -= static_cast<size_t>(n);
  }
#endif
  return {};
}

}  // namespace

Result<std::string> randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (auto r = fillRandom(raw.data(), raw.size()); !r) return fail(r.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace kl
