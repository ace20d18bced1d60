// The page's records and request bodies are written in three places: the server's writers and
// readers, the examples of docs/page-api.md and the page's types in web/src/lib/api.ts. This
// keeps the three in step: the same members, in the same order, of the same types, null in
// the same places.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records.h"
#include "app/source.h"
#include "base/file.h"
#include "base/time.h"
#include "base/version.h"
#include "support/result.h"

namespace kl::app {
namespace {

using Json = nlohmann::ordered_json;

std::string sourceFile(const char* path) {
  auto text = readFile(std::filesystem::path(KL_SOURCE_ROOT) / path);
  EXPECT_OK(text) << path;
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

// A member of a page type: its name and its type as written, such as `string | null`.
struct Member {
  std::string name;
  std::string type;
  bool optional = false;  // `name?:`, which a record may leave out
};

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \n");
  size_t last = text.find_last_not_of(" \n");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The page's API module: the members of each `export type Name = { ... }`, in order, and the
// texts of each union of literals (`export type Name = "a" | "b";`).
struct PageTypes {
  std::map<std::string, std::vector<Member>> records;
  std::map<std::string, std::string> unions;
};

PageTypes pageTypes() {
  std::string source = sourceFile("web/src/lib/api.ts");
  PageTypes types;
  std::regex declaration(R"(export type (\w+) = \{)");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), declaration); it != std::sregex_iterator(); ++it) {
    size_t at = it->position() + it->length();
    int depth = 1;
    std::string text;
    std::vector<Member>& members = types.records[(*it)[1]];
    // Members end at a `;` or at the closing brace, outside any inline object.
    for (; at < source.size() && depth > 0; ++at) {
      char c = source[at];
      if (c == '{') ++depth;
      if (c == '}') --depth;
      if ((c == ';' && depth == 1) || depth == 0) {
        if (size_t colon = text.find(':'); colon != std::string::npos) {
          std::string name = trimmed(text.substr(0, colon));
          bool optional = !name.empty() && name.back() == '?';
          if (optional) name.pop_back();
          members.push_back({name, trimmed(text.substr(colon + 1)), optional});
        }
        text.clear();
      } else {
        text += c;
      }
    }
  }
  std::regex literals(R"re(export type (\w+) = ("[^;]*);)re");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), literals); it != std::sregex_iterator(); ++it) {
    types.unions[(*it)[1]] = (*it)[2];
  }
  return types;
}

// The alternatives of a type text, split at the `|` outside inline objects; a union of
// literals named by the module stands for its literals.
std::vector<std::string> alternatives(const std::string& type, const PageTypes& types) {
  std::vector<std::string> out;
  std::string part;
  int depth = 0;
  for (char c : type + "|") {
    if (c == '{') ++depth;
    if (c == '}') --depth;
    if (c == '|' && depth == 0) {
      std::string alternative = trimmed(part);
      if (auto named = types.unions.find(alternative); named != types.unions.end()) {
        for (const std::string& literal : alternatives(named->second, types)) out.push_back(literal);
      } else {
        out.push_back(alternative);
      }
      part.clear();
    } else {
      part += c;
    }
  }
  return out;
}

bool nullable(const std::string& type, const PageTypes& types) {
  auto all = alternatives(type, types);
  return std::find(all.begin(), all.end(), "null") != all.end();
}

// Whether a value that is not null is of one of the type's alternatives. An object of a
// named record is checked member by member as well.
void expectOfType(const Json& value, const std::string& typeName, const PageTypes& types, const std::string& where);

bool ofAlternative(const Json& value, const std::string& alternative, const PageTypes& types,
                   const std::string& where) {
  if (alternative.empty()) return false;
  if (alternative == "string") return value.is_string();
  if (alternative == "number") return value.is_number();
  if (alternative == "boolean") return value.is_boolean();
  if (alternative.front() == '"') return value.is_string() && '"' + value.get<std::string>() + '"' == alternative;
  if (alternative.front() == '{') return value.is_object();
  if (alternative.ends_with("[]")) {
    if (!value.is_array()) return false;
    std::string element = alternative.substr(0, alternative.size() - 2);
    for (size_t i = 0; i < value.size(); ++i) {
      if (types.records.contains(element)) {
        expectOfType(value[i], element, types, where + "[" + std::to_string(i) + "]");
      } else if (types.unions.contains(element) || element == "string" || element == "number" || element == "boolean") {
        if (!ofAlternative(value[i], element, types, where)) return false;
      }
    }
    return true;
  }
  if (types.records.contains(alternative)) {
    if (!value.is_object()) return false;
    expectOfType(value, alternative, types, where);
    return true;
  }
  ADD_FAILURE() << where << ": web/src/lib/api.ts names a type this check does not read: " << alternative;
  return false;
}

// A record as the page's type says: the same members in the same order, null only where the
// type allows it, and every other value of one of the type's alternatives.
void expectOfType(const Json& value, const std::string& typeName, const PageTypes& types, const std::string& where) {
  ASSERT_TRUE(types.records.contains(typeName)) << "web/src/lib/api.ts has no type " << typeName;
  ASSERT_TRUE(value.is_object()) << where;
  const std::vector<Member>& members = types.records.at(typeName);
  std::vector<std::string> names, keys;
  for (const Member& m : members) {
    if (!m.optional || value.contains(m.name)) names.push_back(m.name);
  }
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  ASSERT_EQ(keys, names) << where << " against " << typeName;
  for (const Member& m : members) {
    if (!value.contains(m.name)) continue;
    const Json& member = value[m.name];
    std::string at = where + "." + m.name;
    if (member.is_null()) {
      EXPECT_TRUE(nullable(m.type, types)) << at << " is null, but its type is " << m.type;
      continue;
    }
    bool matched = false;
    for (const std::string& alternative : alternatives(m.type, types)) {
      if (alternative != "null" && ofAlternative(member, alternative, types, at)) {
        matched = true;
        break;
      }
    }
    EXPECT_TRUE(matched) << at << " is " << member.dump() << ", not of the type " << m.type;
  }
}

// The members of a page type that may be null.
std::vector<std::string> nullableMembers(const std::string& typeName, const PageTypes& types) {
  std::vector<std::string> out;
  for (const Member& m : types.records.at(typeName)) {
    if (nullable(m.type, types)) out.push_back(m.name);
  }
  return out;
}

std::vector<std::string> nullMembers(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) {
    if (value.is_null()) out.push_back(key);
  }
  return out;
}

// What the server reads from request bodies: each `member(*b, "name", variable)` of the
// routes, with the kind of the variable's declaration.
std::map<std::string, std::string> bodyMembersRead() {
  std::string source = sourceFile("src/app/routes.cpp");
  std::map<std::string, std::string> kinds;
  std::regex declaration(R"((std::string|bool) ([^;()]*);)");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), declaration); it != std::sregex_iterator(); ++it) {
    std::string names = (*it)[2];
    std::regex name(R"((?:^|,)\s*(\w+))");
    for (auto n = std::sregex_iterator(names.begin(), names.end(), name); n != std::sregex_iterator(); ++n) {
      kinds.emplace((*n)[1], (*it)[1] == "bool" ? "boolean" : "string");
    }
  }
  std::map<std::string, std::string> read;
  std::regex call(R"re(member\(\*b, "(\w+)", (\w+)\))re");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(kinds.contains((*it)[2]))
        << "src/app/routes.cpp reads " << (*it)[1] << " into an undeclared " << (*it)[2];
    read[(*it)[1]] = kinds[(*it)[2]];
  }
  return read;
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

  // The page's type of each record, and of the records inside them, as the server writes
  // them and as the document shows them.
  PageTypes types = pageTypes();
  std::map<std::string, Json> typed = {
      {"State", state},
      {"ServiceJob", toJson(r.match)},
      {"Link", toJson(r.link)},
      {"Pushed", toJson(r.pushed)},
      {"Progress", toJson(r.progress)},
  };
  for (const auto& [name, record] : typed) expectOfType(record, name, types, name);
  std::map<std::string, std::string> typeOfExample = {{"State", "State"},   {"CVJob", "CVJob"},
                                                      {"Jobs", "Jobs"},     {"Job", "ServiceJob"},
                                                      {"Pushed", "Pushed"}, {"Progress", "Progress"}};
  for (const auto& [name, type] : typeOfExample) expectOfType(documented[name], type, types, "docs " + name);
}

// A member is null in what the server writes exactly where the page's type allows null: the
// records below have every optional member empty.
TEST(PageApi, PageTypesAllowNullWhereTheServerWritesIt) {
  CVJob bareJob;
  CVJob withBareExport;
  withBareExport.exports = Export{};
  // The server always names the source; the rest stays empty.
  State bareState;
  bareState.source = sourceName(Source::mozaik);
  State withJob = bareState;
  withJob.job = bareJob;
  State withExport = bareState;
  withExport.job = withBareExport;
  Json exportState = Json::parse(stateText(withExport));
  std::vector<std::pair<std::string, Json>> bare = {
      {"State", Json::parse(stateText(bareState))},
      {"CVJob", Json::parse(stateText(withJob))["job"]},
      {"Export", exportState["job"]["export"]},
      {"Drawings", exportState["job"]["export"]["drawings"]},
      {"ServiceJob", toJson(Match{})},
      {"Link", toJson(config::Link{})},
      {"Pushed", toJson(Pushed{})},
      {"Progress", toJson(Progress{})},
  };
  PageTypes types = pageTypes();
  for (const auto& [name, record] : bare) {
    expectOfType(record, name, types, name);
    EXPECT_EQ(nullMembers(record), nullableMembers(name, types)) << name;
  }
}

// The sources the server names are the page's union of them.
TEST(PageApi, PageKnowsEverySource) {
  PageTypes types = pageTypes();
  ASSERT_TRUE(types.unions.contains("Source"));
  std::vector<std::string> named = {'"' + std::string(sourceName(Source::cabinetVision)) + '"',
                                    '"' + std::string(sourceName(Source::mozaik)) + '"'};
  EXPECT_EQ(alternatives(types.unions["Source"], types), named);
}

// The request bodies: each documented body is of the page's type of it, and the members the
// documented bodies hold are those the server reads, of the same kinds.
TEST(PageApi, ServerDocumentAndPageAgreeOnEveryBody) {
  std::map<std::string, Json> documented = documentedExamples();
  PageTypes types = pageTypes();
  std::map<std::string, std::string> documentedMembers;
  for (const char* name : {"ConnectBody", "CreateJobBody", "PushBody", "Choices", "OpenBody"}) {
    ASSERT_TRUE(documented.contains(name)) << "docs/page-api.md has no example of " << name;
    expectOfType(documented[name], name, types, std::string("docs ") + name);
    for (const auto& [key, value] : documented[name].items()) {
      documentedMembers[key] = value.is_boolean() ? "boolean" : "string";
    }
  }
  EXPECT_EQ(documentedMembers, bodyMembersRead());
}

}  // namespace
}  // namespace kl::app
