#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sys/http.h"

namespace kl::test {

// One request to the service and what its answer must be, from the table that both
// stand-ins of the service answer (tools/kerfloom-dev/endpoint-cases.json).
struct EndpointCase {
  std::string name;
  std::string method;
  std::string target;   // path and query, as sent
  nlohmann::json body;  // null: no body
  bool repeat = false;  // sent twice with one Idempotency-Key: both answers are the same
  int status = 0;
  // Objects name the members that must be there (others may be); "<text>", "<integer>"
  // and "<boolean>" stand for any value of that type, "<absent>" for a missing member,
  // {"<each>": pattern} for a list whose every element matches; anything else is the value.
  nlohmann::json answer;
};

struct EndpointTable {
  nlohmann::json jobs;  // the service's starting jobs
  std::vector<EndpointCase> cases;
};

// The table, built into the test program.
EndpointTable endpointTable();

// Sends the case to the service at `base` with `headers` added, and gives what its
// answer does not match; empty when it matches.
std::vector<std::string> checkEndpointCase(sys::Http& http, const std::string& base, const sys::HttpHeaders& headers,
                                           const EndpointCase& c);

// The table's text, from the generated source.
std::string_view endpointTableText();

}  // namespace kl::test
