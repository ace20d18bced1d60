// The connection code: a code it takes, written again from its parts, gives the
// same parts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "config/code.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto code = kl::config::ParseCode(text);
  if (!code) {
    FUZZ_CHECK(code.error().message().starts_with("that is not a Kerfloom connection code"));
    return 0;
  }
  FUZZ_CHECK(!code->Key.empty() && !code->TenantID.empty());
  nlohmann::json parts = {{"a", code->APIBase}, {"u", code->AppBase}, {"t", code->TenantID}, {"k", code->Key}};
  auto again = kl::config::ParseCode("klpush1." + kl::base64UrlEncode(parts.dump()));
  FUZZ_CHECK(again);
  FUZZ_CHECK(*again == *code);
  return 0;
}
