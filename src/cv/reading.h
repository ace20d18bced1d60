#pragma once

// The steps of reading a report, apart so that tests can take them one by one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cv/report.h"
#include "sys/sql.h"

namespace kl::cv {

// An open, tested handle to the LocalDB instance of that name.
Result<std::unique_ptr<sys::SqlDatabase>> openInstance(const Context& ctx, const Platform& platform,
                                                       const std::string& instance);

// The name of the release's report database among the instance's databases.
Result<std::string> reportDatabase(const Context& ctx, sys::SqlDatabase& handle, const std::string& year);

// The user tables of the connection's database, in the server's name order.
Result<std::vector<std::string>> tableNames(const Context& ctx, sys::SqlConnection& connection);

// Every row of one table of the connection's database.
Result<Table> readTable(const Context& ctx, sys::SqlConnection& connection, const std::string& table);

// Adds the release's S2M Center tables to the report when they hold a panel layout
// of the report's own job file.
Result<> addNest(const Context& ctx, sys::SqlConnection& connection, const std::string& year, Report& report);

// Whether some row of `a` and some row of `b` hold the same text, trimmed and
// without regard to case, in columns `aColumn` and `bColumn`.
bool sameJob(const Table& a, std::string_view aColumn, const Table& b, std::string_view bColumn);

// A SQL value as a report carries it; nothing for a column that is left out. A time's
// text is written into `scratch`, which the value then views.
std::optional<Value> reportValue(sys::SqlKind kind, const sys::SqlValue& value, std::string& scratch);

// A name in square brackets, every "]" in it doubled.
std::string bracketed(std::string_view name);

}  // namespace kl::cv
