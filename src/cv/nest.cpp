/*
 * Adds the tables of a second database, the S2M Center's, to a report that already holds the
 * report database's tables. addNest finds the database by year, switches the connection to it,
 * reads its tables into a map of its own and moves them into the report only when sameJob finds a
 * shared job file path. The connection stays on that database afterwards, so reads of the report
 * database must come first.
 */
#include "base/text.h"
#include "cv/reading.h"

namespace kl::cv {
namespace {

constexpr const char* kNestTables[] = {"Jobs", "RunInfo", "Materials", "PanelLayout"};

const Table& tableOf(const std::map<std::string, Table>& tables, const std::string& name) {
  static const Table kNone;
  auto it = tables.find(name);
  return it == tables.end() ? kNone : it->second;
}

}  // namespace

bool sameJob(const Table& a, std::string_view aColumn, const Table& b, std::string_view bColumn) {
  for (size_t left = 0; left < a.size(); ++left) {
    std::string_view path = trimSpace(a.text(left, aColumn));
    // Blank paths are skipped, or two rows without a path would count as the same job.
    if (path.empty()) continue;
    for (size_t right = 0; right < b.size(); ++right) {
      if (equalFold(path, trimSpace(b.text(right, bColumn)))) return true;
    }
  }
  return false;
}

Result<> addNest(const Context& ctx, sys::SqlConnection& connection, const std::string& year, Report& report) {
  // For 2024 this is \S2M 2024\; the closing backslash keeps a folder such as 2024.1 from
  // matching.
  std::string marker = "\\S2M " + toUpper(year) + "\\";
  std::string database;
  {
    auto rows = connection.query(ctx, "select name from sys.databases where name like '%\\psnc-cv.mdf' order by name");
    if (!rows) return fail(wrap(std::move(rows.error()), "could not list the Cabinet Vision databases"));
    for (;;) {
      auto more = (*rows)->next();
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      const auto& values = (*rows)->values();
      const std::string* name = values.empty() ? nullptr : std::get_if<std::string>(&values.front());
      // The loop goes on after a match, so of several the last in name order is kept.
      if (name && toUpper(*name).find(marker) != std::string::npos) database = *name;
    }
  }
  // A server without this database is no failure; the report stays as it is.
  if (database.empty()) return {};
  if (auto used = connection.exec(ctx, "use " + bracketed(database)); !used) {
    return fail(wrap(std::move(used.error()), "could not open the S2M Center database of Cabinet Vision {}", year));
  }
  std::map<std::string, Table> nest;
  for (const char* table : kNestTables) {
    auto rows = readTable(ctx, connection, table);
    if (!rows)
      return fail(wrap(std::move(rows.error()), "could not read the {} table of the S2M Center nest", quote(table)));
    nest[table] = std::move(*rows);
  }
  if (tableOf(nest, "PanelLayout").empty() ||
      !sameJob(tableOf(report.Tables, "Job Info"), "CVJFile", tableOf(nest, "Jobs"), "JobFilePath")) {
    return {};
  }
  for (auto& [name, rows] : nest) {
    std::string key = "S2M " + name;
    report.Counts[key] = static_cast<std::int64_t>(rows.size());
    report.Tables[key] = std::move(rows);
  }
  return {};
}

}  // namespace kl::cv
