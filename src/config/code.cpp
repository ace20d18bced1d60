#include "config/code.h"

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/text.h"

namespace kl::config {
namespace {

constexpr std::string_view kPrefix = "klpush1.";

Error notACode() {
  return Error(
      "that is not a Kerfloom connection code. In Kerfloom open Settings, Cabinet Vision, press Create connection "
      "code, "
      "and paste the whole code here");
}

// A member of the code's object: missing or null counts as empty, another type is a defect.
bool textMember(const nlohmann::json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The base cut to scheme and host, or nothing when it is not an address the PC may use.
std::optional<std::string> base(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  auto url = parseUrl(text);
  if (!url || url->host.empty()) return std::nullopt;
  if (url->scheme != "https" && !isLocal(*url)) return std::nullopt;
  return url->scheme + "://" + url->host;
}

}  // namespace

bool isLocal(const Url& url) {
  if (url.scheme != "http") return false;
  std::string host = url.hostname();
  return host == "localhost" || host == "127.0.0.1";
}

Result<Code> ParseCode(std::string_view text) {
  text = trimSpace(text);
  if (!text.starts_with(kPrefix)) return fail(notACode());
  std::string_view rest = text.substr(kPrefix.size());
  while (rest.ends_with('=')) rest.remove_suffix(1);
  // Padding goes first: a "=" that a line break keeps from the end is a defect.
  std::string body;
  for (char c : rest) {
    if (c != '\r' && c != '\n') body.push_back(c);
  }
  auto bytes = base64UrlDecode(body);
  if (!bytes) return fail(notACode());

  auto object = nlohmann::json::parse(*bytes, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return fail(notACode());
  Code code;
  std::string api, app;
  if (!textMember(object, "a", api) || !textMember(object, "u", app) || !textMember(object, "t", code.TenantID) ||
      !textMember(object, "k", code.Key)) {
    return fail(notACode());
  }
  if (code.Key.empty() || code.TenantID.empty()) return fail(notACode());
  auto apiBase = base(api);
  auto appBase = base(app);
  if (!apiBase || !appBase) return fail(notACode());
  code.APIBase = std::move(*apiBase);
  code.AppBase = std::move(*appBase);
  return code;
}

}  // namespace kl::config
