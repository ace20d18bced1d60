/*
 * Fills the buffer from getrandom, which may give fewer bytes than asked, so the loop goes on
 * until nothing is left.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/secure.h"

namespace kl {

Result<> fillRandom(std::span<unsigned char> out) {
  while (!out.empty()) {
    ssize_t n = getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("the system's random source failed: {}", std::strerror(errno));
    }
    out = out.subspan(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace kl
