#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace kl::app {

// The most of a request body that is read.
inline constexpr size_t kBodyLimit = 1024 * 1024;

// Deeper than anything the page sends; a body nested further is refused before it
// is parsed.
inline constexpr int kBodyDepth = 32;

// The first JSON value of a request body, which must be an object (null alone
// counts as an empty one). What follows that value is ignored. `truncated` says the body went
// on past what was read.
Result<nlohmann::json> decodeBody(std::string_view body, bool truncated);

// Members of a decoded body; a missing or null member leaves `out` as it is.
Result<> member(const nlohmann::json& body, const char* name, std::string& out);
Result<> member(const nlohmann::json& body, const char* name, bool& out);

}  // namespace kl::app
