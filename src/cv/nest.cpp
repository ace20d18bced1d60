/*
 * Adds the tables of a second database, the S2M Center one, to a report that has already been
 * read. addNest finds the database by release, switches the connection to it, reads a fixed set of
 * tables and compares job files through sameJob. The report is changed after those steps have
 * succeeded, so a failure leaves it as it was. A missing database or another job counts as success
 * with nothing added.
 */
#include "base/text.h"
#include "cv/reading.h"

namespace kl::cv {
namespace {

constexpr const char* kNestTables[] = {"Jobs", "RunInfo", "Materials", "PanelLayout"};

// The view points into the row's own string, so the row must outlive it unchanged. A missing
// column, a null and a number all give an empty view.
std::string_view trimmedText(const Row& row, const std::string& column) {
  auto it = row.find(column);
  if (it == row.end() || !it->second.is_string()) return {};
  return trimSpace(it->second.get_ref<const std::string&>());
}

const std::vector<Row>& rowsOf(const std::map<std::string, std::vector<Row>>& tables, const std::string& name) {
  static const std::vector<Row> kNone;
  auto it = tables.find(name);
  return it == tables.end() ? kNone : it->second;
}

}  // namespace

bool sameJob(const std::vector<Row>& a, const std::string& aColumn, const std::vector<Row>& b,
             const std::string& bColumn) {
  for (const Row& left : a) {
    std::string_view path = trimmedText(left, aColumn);
    // Blank paths are skipped so that two rows without a job file don't pass for the same job.
    if (path.empty()) continue;
    for (const Row& right : b) {
      if (equalFold(path, trimmedText(right, bColumn))) return true;
    }
  }
  return false;
}

Result<> addNest(const Context& ctx, sys::SqlConnection& connection, const std::string& year, Report& report) {
  // The backslashes on both sides make the folder name match whole: "\S2M 2024\" is not found in
  // "\S2M 20241\".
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
      // There is no early exit, so among several matches the last in name order is taken.
      if (name && toUpper(*name).find(marker) != std::string::npos) database = *name;
    }
  }
  if (database.empty()) return {};
  if (auto used = connection.exec(ctx, "use " + bracketed(database)); !used) {
    return fail(wrap(std::move(used.error()), "could not open the S2M Center database of Cabinet Vision {}", year));
  }
  std::map<std::string, std::vector<Row>> nest;
  for (const char* table : kNestTables) {
    auto rows = readTable(ctx, connection, table);
    if (!rows)
      return fail(wrap(std::move(rows.error()), "could not read the {} table of the S2M Center nest", quote(table)));
    nest[table] = std::move(*rows);
  }
  if (rowsOf(nest, "PanelLayout").empty() ||
      !sameJob(rowsOf(report.Tables, "Job Info"), "CVJFile", rowsOf(nest, "Jobs"), "JobFilePath")) {
    return {};
  }
  for (auto& [name, rows] : nest) {
    std::string key = "S2M " + name;
    // The count must be taken before the move below empties rows. Three rows of "Jobs" become a
    // count of 3 under "S2M Jobs", a prefix that keeps them apart from a report table named
    // "Jobs".
    report.Counts[key] = static_cast<std::int64_t>(rows.size());
    report.Tables[key] = std::move(rows);
  }
  return {};
}

}  // namespace kl::cv
