/*
 * Turns the JSON table of cases into structs, sends one case over HTTP and lists in plain
 * sentences how the answer differs from its pattern. The pattern and the answer are walked
 * together, and every mismatch found on the way goes into one shared list, so a single run shows
 * them all. A failed send or an answer that is not JSON ends the check with one message instead.
 */
#include "support/app/endpoint_cases.h"

#include "base/secure.h"

namespace kl::test {
namespace {

using nlohmann::json;

constexpr size_t kMaxAnswer = 1 << 20;

// A null `value` means the member is missing. `where` grows with each step down, so a mismatch
// deep inside reads like "the answer.data[0].id is 5, not <text>".
void match(const json& pattern, const json* value, const std::string& where, std::vector<std::string>& out) {
  // Must come before the null check below, which would report the missing member this pattern asks
  // for.
  if (pattern == "<absent>") {
    if (value != nullptr) out.push_back(where + " is " + value->dump() + ", not absent");
    return;
  }
  if (value == nullptr) {
    out.push_back(where + " is missing");
    return;
  }
  bool typed = pattern == "<text>" || pattern == "<integer>" || pattern == "<boolean>";
  if (typed) {
    bool holds = pattern == "<text>"      ? value->is_string()
                 : pattern == "<integer>" ? value->is_number_integer()
                                          : value->is_boolean();
    if (!holds) out.push_back(where + " is " + value->dump() + ", not " + pattern.get<std::string>());
    return;
  }
  // Tested before the general object case, which would look for a member named "<each>". An empty
  // list passes, since no element fails.
  if (pattern.is_object() && pattern.size() == 1 && pattern.contains("<each>")) {
    if (!value->is_array()) {
      out.push_back(where + " is " + value->dump() + ", not a list");
      return;
    }
    for (size_t i = 0; i < value->size(); ++i)
      match(pattern["<each>"], &(*value)[i], where + "[" + std::to_string(i) + "]", out);
    return;
  }
  if (pattern.is_object()) {
    if (!value->is_object()) {
      out.push_back(where + " is " + value->dump() + ", not an object");
      return;
    }
    // Walks the pattern's members only, so extra members in the answer pass. A missing one goes
    // down as null, which lets "<absent>" accept it.
    for (const auto& [name, member] : pattern.items()) {
      auto it = value->find(name);
      match(member, it == value->end() ? nullptr : &*it, where + "." + name, out);
    }
    return;
  }
  // A list written out in the pattern ends here too and is compared whole: markers inside it are
  // plain text, and order and length count.
  if (*value != pattern) out.push_back(where + " is " + value->dump() + ", not " + pattern.dump());
}

}  // namespace

EndpointTable endpointTable() {
  json table = json::parse(endpointTableText());
  EndpointTable out{table.at("jobs"), {}};
  for (const json& c : table.at("cases")) {
    // The first three fields, the status and the answer must be in the table, as at() throws
    // without them. A case without "body" gets null, which sends none.
    out.cases.push_back({c.at("name"), c.at("method"), c.at("target"), c.value("body", json()),
                         c.value("repeat", false), c.at("status"), c.at("answer")});
  }
  return out;
}

std::vector<std::string> checkEndpointCase(sys::Http& http, const std::string& base, const sys::HttpHeaders& headers,
                                           const EndpointCase& c) {
  std::vector<std::string> out;
  std::string body = c.body.is_null() ? "" : c.body.dump();
  sys::HttpRequest request{c.method, base + c.target, headers, {}};
  request.headers.emplace_back("Accept", "application/json");
  if (!c.body.is_null()) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body.push_back(body);
  }
  // The key is made once and stays in `request`, so a repeated case sends the same one.
  if (c.method == "POST") {
    auto key = randomHex(16);
    if (!key) return {"no idempotency key: " + key.error().message()};
    request.headers.emplace_back("Idempotency-Key", *key);
  }
  auto first = http.send(Context::background(), request, kMaxAnswer);
  if (!first) return {"no answer: " + first.error().message()};
  if (first->status != c.status) {
    out.push_back("the status is " + std::to_string(first->status) + ", not " + std::to_string(c.status));
  }
  json answer = json::parse(first->body, nullptr, false);
  if (answer.is_discarded()) return {"the answer is not JSON: " + first->body};
  match(c.answer, &answer, "the answer", out);
  if (c.repeat) {
    auto again = http.send(Context::background(), request, kMaxAnswer);
    if (!again) return {"no answer the second time: " + again.error().message()};
    // Compares parsed JSON, so spacing and member order may differ between the two answers.
    if (again->status != first->status || json::parse(again->body, nullptr, false) != answer) {
      out.push_back("the second answer is " + std::to_string(again->status) + " " + again->body);
    }
  }
  return out;
}

}  // namespace kl::test
