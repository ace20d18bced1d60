/*
 * Fills the buffer in one BCryptGenRandom call; the null algorithm handle is valid only together
 * with the system-preferred flag.
 */
#include <windows.h>

#include <bcrypt.h>

#include "base/secure.h"

namespace kl {

Result<> fillRandom(std::span<unsigned char> out) {
  NTSTATUS status =
      BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) {
    return fail("the system's random source failed (status 0x{:08x})", static_cast<unsigned long>(status));
  }
  return {};
}

}  // namespace kl
