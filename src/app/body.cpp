/*
 * Reads the JSON object at the front of a request body and hands out its members by type. The
 * object's end is found by a flat scan before parsing, which bounds the nesting the parser meets
 * and cuts off whatever follows. The member readers then work on the decoded object and tell a
 * wrong type by the member's name.
 */
#include "app/body.h"

#include <algorithm>

namespace kl::app {
namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the object that starts `text`, or an error when it is nested too
// deeply or does not end within the text.
Result<size_t> objectExtent(std::string_view text, bool truncated) {
  // Braces and brackets share one count: in {"a":"}"} the brace inside the text is skipped and the
  // last one, at index 8, gives length 9. A mismatched pair such as {] also ends the scan, and the
  // parser refuses it afterwards.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '{':
      case '[':
        if (++depth > kBodyDepth) return fail("the request body is nested more than {} levels deep", kBodyDepth);
        break;
      case '}':
      case ']':
        // The text starts with a brace, so the depth is at least 1 here and cannot fall below 0.
        if (--depth == 0) return i + 1;
        break;
      default:
        break;
    }
  }
  // Reached only when the object is still open, so a cut-off body is accepted if its object ended
  // within the part that was read.
  if (truncated) return fail("the request body is larger than {} bytes", kBodyLimit);
  return fail("the request body ends before its JSON object does");
}

}  // namespace

Result<nlohmann::json> decodeBody(std::string_view body, bool truncated) {
  size_t start = 0;
  while (start < body.size() && isJsonSpace(body[start])) ++start;
  std::string_view text = body.substr(start);
  if (text.empty()) {
    if (truncated) return fail("the request body is larger than {} bytes", kBodyLimit);
    return fail("the request body is empty");
  }
  if (text.starts_with("null")) {
    // Only a null standing alone is an empty object; a null with a body behind it
    // is not what the page sends.
    std::string_view rest = text.substr(4);
    if (std::ranges::all_of(rest, isJsonSpace) && !truncated) return nlohmann::json::object();
    return fail("the request body is not a JSON object");
  }
  if (text.front() != '{') return fail("the request body is not a JSON object");
  auto extent = objectExtent(text, truncated);
  if (!extent) return fail(std::move(extent.error()));
  // The false turns exceptions off; bad JSON comes back as a discarded value instead, which the
  // next line must test.
  auto value = nlohmann::json::parse(text.substr(0, *extent), nullptr, false);
  if (value.is_discarded()) return fail("the request body is not valid JSON");
  return value;
}

Result<> member(const nlohmann::json& body, const char* name, std::string& out) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) return fail("the member \"{}\" of the request body must be text", name);
  out = it->get<std::string>();
  return {};
}

Result<> member(const nlohmann::json& body, const char* name, bool& out) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_boolean()) return fail("the member \"{}\" of the request body must be true or false", name);
  out = it->get<bool>();
  return {};
}

}  // namespace kl::app
