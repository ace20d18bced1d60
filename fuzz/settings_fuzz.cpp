// The settings file: a file it loads, saved and loaded again, saves as the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = kl::config::decodeSettings(text);
  if (!settings) return 0;
  std::string saved = kl::config::encodeSettings(*settings);
  auto loaded = kl::config::decodeSettings(saved);
  FUZZ_CHECK(loaded);
  FUZZ_CHECK(loaded->Links == settings->Links);
  FUZZ_CHECK(loaded->Mozaik == settings->Mozaik);
  FUZZ_CHECK(kl::config::encodeSettings(*loaded) == saved);
  return 0;
}
