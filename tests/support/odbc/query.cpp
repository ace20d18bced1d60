#include "query.h"

#include <algorithm>
#include <regex>

#include <fmt/format.h>

namespace kl::fakesql {
namespace {

// Folds ASCII letters only and takes no notice of the locale, so the bytes of UTF-8 characters
// beyond ASCII pass through unchanged and must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string text) {
  for (char& c : text) c = lower(c);
  return text;
}

bool equalNoCase(const std::string& a, const std::string& b) { return lowered(a) == lowered(b); }

// A quoted name with its closing quote doubled inside ("a]]b" is a]b); nothing when
// a lone closing quote stands inside.
std::optional<std::string> unquote(const std::string& inner, char close) {
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == close) {
      // The closing character counts only as a pair: for "a]]b" the first ] sees the second, the
      // index skips one, and a single ] is kept. One at the very end has no partner and fails too.
      if (i + 1 >= inner.size() || inner[i + 1] != close) return std::nullopt;
      ++i;
    }
    out.push_back(inner[i]);
  }
  return out;
}

std::shared_ptr<const Table> names(std::vector<std::string> list, bool ordered) {
  if (ordered) {
    // Orders by the lowered names first, so "apple" comes before "Bob"; names differing only in
    // case fall back to byte order, "Bob" before "bob". Without ORDER BY the fixture's order
    // stands.
    std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
      std::string la = lowered(a), lb = lowered(b);
      return la != lb ? la < lb : a < b;
    });
  }
  auto table = std::make_shared<Table>();
  table->columns.push_back({"name", *typeNamed("nvarchar(128)")});
  for (auto& n : list) table->rows.push_back({Cell{std::move(n)}});
  return table;
}

constexpr auto kNoCase = std::regex::icase | std::regex::ECMAScript;

SqlError syntax(const std::string& sql) {
  return {"42000", 102, fmt::format("[Microsoft][SQL Server]Incorrect syntax near '{}'.", sql)};
}

}  // namespace

std::shared_ptr<const Table> Session::table(const std::string& name) const {
  for (const Database& db : fixture_->databases) {
    if (!equalNoCase(db.name, database_)) continue;
    for (const auto& t : db.tables) {
      if (equalNoCase(t->name, name)) return t;
    }
  }
  return nullptr;
}

bool like(const std::string& text, const std::string& pat) {
  // Classic two-pointer match with backtracking to the last %.
  size_t t = 0, p = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pat.size() && (pat[p] == '_' || lower(pat[p]) == lower(text[t]))) {
      ++t, ++p;
    } else if (p < pat.size() && pat[p] == '%') {
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      // On a mismatch the last % takes in one more character and the match restarts behind it. For
      // "abab" and "%ab", the pattern runs out after two characters; the retry at 1 fails on 'b',
      // and the one at 2 reaches the end.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '%') ++p;
  return p == pat.size();
}

Outcome Session::run(const std::string& sql) {
  const Fixture& fx = *fixture_;
  static const std::regex kSelectOne(R"(\s*select\s+1\s*;?\s*)", kNoCase);
  static const std::regex kDatabases(
      R"(\s*select\s+name\s+from\s+sys\.databases(?:\s+where\s+name\s+like\s+'((?:[^']|'')*)')?(\s+order\s+by\s+name)?\s*;?\s*)",
      kNoCase);
  static const std::regex kTables(
      R"(\s*select\s+name\s+from\s+sys\.tables(\s+where\s+is_ms_shipped\s*=\s*0)?(\s+order\s+by\s+name)?\s*;?\s*)",
      kNoCase);
  static const std::regex kUse(R"(\s*use\s+\[(.*)\]\s*;?\s*)", kNoCase);
  static const std::regex kSelectAll(R"(\s*select\s+\*\s+from\s+\[(.*)\]\s*;?\s*)", kNoCase);
  if (std::find(fx.hangs.begin(), fx.hangs.end(), sql) != fx.hangs.end()) return Hang{};
  std::smatch m;
  if (std::regex_match(sql, m, kSelectOne)) {
    auto table = std::make_shared<Table>();
    table->columns.push_back({"", *typeNamed("int")});
    table->rows.push_back({Cell{std::int64_t{1}}});
    return std::shared_ptr<const Table>(std::move(table));
  }
  if (std::regex_match(sql, m, kDatabases)) {
    std::optional<std::string> pat;
    if (m[1].matched) pat = unquote(m[1].str(), '\'');
    std::vector<std::string> list;
    for (const Database& db : fx.databases) {
      if (!pat || like(db.name, *pat)) list.push_back(db.name);
    }
    return names(std::move(list), m[2].matched);
  }
  if (std::regex_match(sql, m, kTables)) {
    std::vector<std::string> list;
    for (const Database& db : fx.databases) {
      if (!equalNoCase(db.name, database_)) continue;
      for (const auto& t : db.tables) list.push_back(t->name);
    }
    return names(std::move(list), m[2].matched);
  }
  if (std::regex_match(sql, m, kUse)) {
    auto name = unquote(m[1].str(), ']');
    if (!name) return syntax(sql);
    for (const Database& db : fx.databases) {
      if (equalNoCase(db.name, *name)) {
        database_ = db.name;
        return Done{};
      }
    }
    return SqlError{"08004", 911,
                    fmt::format("[Microsoft][SQL Server]Database '{}' does not exist. Make sure that the name is "
                                "entered correctly.",
                                *name)};
  }
  if (std::regex_match(sql, m, kSelectAll)) {
    auto name = unquote(m[1].str(), ']');
    if (!name) return syntax(sql);
    if (auto t = table(*name)) return t;
    return SqlError{"42S02", 208, fmt::format("[Microsoft][SQL Server]Invalid object name '{}'.", *name)};
  }
  return syntax(sql);
}

}  // namespace kl::fakesql
