// The page's records are written in three places: the server's writers, the examples of
// docs/page-api.md and the page's types in web/src/lib/api.ts. This keeps the three in step:
// the same members, in the same order, of the same kinds.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records.h"
#include "base/file.h"
#include "base/time.h"
#include "base/version.h"

namespace kl::app {
namespace {

using Json = nlohmann::ordered_json;

std::string sourceFile(const char* path) {
  auto text = readFile(std::filesystem::path(KL_SOURCE_ROOT) / path);
  EXPECT_TRUE(text) << path << ": " << text.error().message();
  return text.value_or("");
}

// The examples of the page's API document: a ```json block followed by the record's name.
std::map<std::string, Json> documentedExamples() {
  std::string doc = sourceFile("docs/page-api.md");
  std::map<std::string, Json> examples;
  std::regex block("```json ([A-Za-z]+)\n([^`]*)```");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), block); it != std::sregex_iterator(); ++it) {
    examples[(*it)[1]] = Json::parse((*it)[2].str());
  }
  return examples;
}

// The member names of each `export type Name = { ... }` of the page's API module, in order.
// Members of inline objects belong to no named type and are left out.
std::map<std::string, std::vector<std::string>> pageTypes() {
  std::string source = sourceFile("web/src/lib/api.ts");
  std::map<std::string, std::vector<std::string>> types;
  std::regex declaration(R"(export type (\w+) = \{)");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), declaration); it != std::sregex_iterator(); ++it) {
    size_t at = it->position() + it->length();
    int depth = 1;
    std::string member;
    std::vector<std::string>& members = types[(*it)[1]];
    for (; at < source.size() && depth > 0; ++at) {
      char c = source[at];
      if (c == '{') ++depth;
      if (c == '}') --depth;
      if (depth != 1) continue;
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
        member += c;
      } else if ((c == ':' || c == '?') && !member.empty()) {
        members.push_back(member);
        member.clear();
        // Skip the member's type up to its end at this depth.
        while (at + 1 < source.size() && source[at + 1] != ';' && source[at + 1] != '}' && source[at + 1] != '{') ++at;
      } else {
        member.clear();
      }
    }
  }
  return types;
}

// Two values have the same shape when they are objects with the same members in the same
// order whose values have the same shape, or values of the same kind; null stands for any.
void expectSameShape(const Json& written, const Json& documented, const std::string& where) {
  if (written.is_null() || documented.is_null()) return;
  ASSERT_EQ(written.type_name(), std::string(documented.type_name())) << where;
  if (written.is_object()) {
    std::vector<std::string> writtenKeys, documentedKeys;
    for (const auto& [key, _] : written.items()) writtenKeys.push_back(key);
    for (const auto& [key, _] : documented.items()) documentedKeys.push_back(key);
    ASSERT_EQ(writtenKeys, documentedKeys) << where;
    for (const auto& [key, value] : written.items()) expectSameShape(value, documented[key], where + "." + key);
  } else if (written.is_array() && !written.empty() && !documented.empty()) {
    expectSameShape(written[0], documented[0], where + "[0]");
  }
}

std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, _] : object.items()) keys.push_back(key);
  return keys;
}

// Every member filled, so that nothing is null that can be otherwise.
struct Records {
  config::Link link;
  Export exports;
  CVJob job;
  State state;
  Match match;
  Pushed pushed;
  Progress progress{true, "packing", 3250585, 7864320, 12, 140, 2, 1, 3, 412};

  Records() {
    auto at = parseRFC3339("2025-03-14T09:12:30.5+01:00");
    link = {"j-1", "J-1004", "Smith kitchen", at.value_or(Time{})};
    exports.drawings.Exported = at.value_or(Time{});
    exports.markup = "all";
    job.name = "Kitchen";
    job.optimized = false;
    job.exports = exports;
    state = {kVersion, true, "Smith Cabinets", "mozaik", "Mozaik", job, link, "", {"2024", "Mozaik"}};
    match = {{"j-1", "J-1004", "Smith kitchen", "design", api::JobStatus{"Open"}, {"Austin", "TX"}}, "number"};
    pushed = {link, 140, 0, 312, 0, 0, true, "https://app.kerfloom.com/jobs/j-1?import=i-7"};
  }
};

TEST(PageApi, ServerDocumentAndPageAgreeOnEveryRecord) {
  Records r;
  Json state = Json::parse(stateText(r.state));
  Json jobs = {{"jobs", Json::array({toJson(r.match)})}};
  std::map<std::string, Json> written = {
      {"State", state},
      {"CVJob", state["job"]},
      {"Jobs", jobs},
      {"Job", api::toJson(r.match.job)},
      {"Pushed", toJson(r.pushed)},
      {"Progress", toJson(r.progress)},
      {"Error", {{"error", "Choose a job to push to."}}},
  };
  std::map<std::string, Json> documented = documentedExamples();
  for (const auto& [name, record] : written) {
    ASSERT_TRUE(documented.contains(name)) << "docs/page-api.md has no example of " << name;
    expectSameShape(record, documented[name], name);
  }

  // The page's type of each record, and of the records inside them.
  std::map<std::string, Json> typed = {
      {"State", state},
      {"CVJob", state["job"]},
      {"Export", state["job"]["export"]},
      {"Drawings", state["job"]["export"]["drawings"]},
      {"Link", toJson(r.link)},
      {"ServiceJob", toJson(r.match)},
      {"Pushed", toJson(r.pushed)},
      {"Progress", toJson(r.progress)},
  };
  auto types = pageTypes();
  for (const auto& [name, record] : typed) {
    ASSERT_TRUE(types.contains(name)) << "web/src/lib/api.ts has no type " << name;
    EXPECT_EQ(types[name], keysOf(record)) << name;
  }
}

}  // namespace
}  // namespace kl::app
