// The page's request bodies: what the decoder takes is an object, its members read
// without a crash, and the object written out decodes to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/body.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says whether the body went on past what was read.
  bool truncated = data[0] & 1;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto decoded = kl::app::decodeBody(body, truncated);
  if (!decoded) return 0;
  FUZZ_CHECK(decoded->is_object());
  std::string text;
  bool flag = false;
  for (const char* name : {"code", "name", "job_id", "markup", "url"}) (void)kl::app::member(*decoded, name, text);
  for (const char* name : {"drawings", "viewer", "renders"}) (void)kl::app::member(*decoded, name, flag);
  std::string written = decoded->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto again = kl::app::decodeBody(written, false);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) == written);
  return 0;
}
