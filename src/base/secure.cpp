/*
 * Writes random bytes from fillRandom as hex, and compares secrets without stopping at the first
 * difference.
 */
#include "base/secure.h"

#include <vector>

namespace kl {
Result<std::string> randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (auto r = fillRandom(raw); !r) return fail(r.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // The high half comes first: 0xA7 gives "a7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Only the content is compared in even time; a different length shows at once.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace kl
