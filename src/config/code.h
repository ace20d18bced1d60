#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/url.h"

namespace kl::config {

// A decoded connection code: what a Kerfloom administrator hands to a PC.
struct Code {
  std::string APIBase;  // scheme, "://" and host with optional port; no path
  std::string AppBase;  // likewise, for the service's web application
  std::string TenantID;
  std::string Key;

  bool operator==(const Code&) const = default;
};

// Reads a pasted connection code: "klpush1." and URL-safe base64 of a JSON object
// with the members a, u, t and k. Every defect gives the same sentence.
Result<Code> ParseCode(std::string_view text);

// Whether `url` is plain http to this PC (exactly "localhost" or "127.0.0.1").
bool isLocal(const Url& url);

}  // namespace kl::config
