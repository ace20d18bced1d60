// The URL parser: whatever it reads, what it writes back reads the same again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/url.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = kl::parseUrl(text);
  if (!url) return 0;
  (void)url->hostname();
  (void)url->port();
  std::string written = url->toString();
  auto again = kl::parseUrl(written);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->scheme == url->scheme);
  FUZZ_CHECK(again->host == url->host);
  FUZZ_CHECK(again->userinfo == url->userinfo);
  FUZZ_CHECK(again->toString() == written);
  return 0;
}
