/*
 * Reads a whole report database into memory as one Table per SQL table, all or nothing. ReadReport
 * runs the steps in order: openInstance gets the pipe and a tested handle, reportDatabase picks
 * the database, tableNames lists its tables, readTable copies each one, and addNest comes last.
 * Everything after the database is picked goes through a single connection, whose current database
 * is set by a "use" statement. One timed context covers these steps, and the first error ends the
 * read.
 */
#include "cv/report.h"

#include "base/text.h"
#include "cv/localdb.h"
#include "cv/reading.h"

namespace kl::cv {
namespace {

// Reads the one text column of every row.
Result<std::vector<std::string>> names(sys::SqlRows& rows) {
  // A row whose first value is not text gives an empty name, so the list keeps one entry per row.
  std::vector<std::string> out;
  for (;;) {
    auto more = rows.next();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return out;
    const auto& values = rows.values();
    const std::string* name = values.empty() ? nullptr : std::get_if<std::string>(&values.front());
    out.push_back(name ? *name : std::string());
  }
}

}  // namespace

// Turns a]b into [a]]b]; a single ] would end the quoted name early and leave the rest as SQL
// text.
std::string bracketed(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out.push_back(c);
    if (c == ']') out.push_back(']');
  }
  out.push_back(']');
  return out;
}

Result<std::unique_ptr<sys::SqlDatabase>> openInstance(const Context& ctx, const Platform& platform,
                                                       const std::string& instance) {
  auto pipe = instancePipe(ctx, platform.processes, instance, platform.tools, platform.startLimit);
  if (!pipe) return fail(std::move(pipe.error()));
  sys::SqlTarget target{*pipe, "MSSQLSvc/localhost", std::chrono::seconds(10), "Kerfloom Push"};
  auto handle = platform.sql.open(ctx, target);
  // Its sentence says what to install.
  if (!handle && handle.error().find<sys::SqlNoDriver>() != nullptr) return fail(std::move(handle.error()));
  if (!handle) {
    return fail(wrap(std::move(handle.error()), "could not build the connection to the Cabinet Vision database"));
  }
  // The ping makes the server answer before the handle is handed on, so a refused connection is
  // reported here and not by the first query.
  if (auto ping = (*handle)->ping(ctx); !ping) {
    return fail(wrap(std::move(ping.error()),
                     "could not connect to the Cabinet Vision database {} as this Windows user", quote(instance)));
  }
  return std::move(*handle);
}

Result<std::string> reportDatabase(const Context& ctx, sys::SqlDatabase& handle, const std::string& year) {
  std::vector<std::string> found;
  {
    auto rows = handle.query(ctx, "select name from sys.databases where name like '%\\report.mdf' order by name");
    if (!rows) return fail(wrap(std::move(rows.error()), "could not list the Cabinet Vision databases"));
    auto read = names(**rows);
    if (!read) return fail(std::move(read.error()));
    found = std::move(*read);
  }
  std::string marker = "\\CV " + toUpper(year) + "\\";
  for (const std::string& name : found) {
    if (toUpper(name).find(marker) != std::string::npos) return name;
  }
  if (!found.empty()) return found.front();
  return fail(
      "Cabinet Vision has not made its report database yet. In Cabinet Vision open the Report Center once, then push "
      "again");
}

Result<std::vector<std::string>> tableNames(const Context& ctx, sys::SqlConnection& connection) {
  auto rows = connection.query(ctx, "select name from sys.tables where is_ms_shipped = 0 order by name");
  if (!rows) return fail(wrap(std::move(rows.error()), "could not list the Cabinet Vision report tables"));
  return names(**rows);
}

Result<Table> readTable(const Context& ctx, sys::SqlConnection& connection, const std::string& table) {
  auto rows = connection.queryTable(ctx, "select * from " + bracketed(table), table);
  if (!rows) return fail(std::move(rows.error()));
  auto columns = (*rows)->columns();
  if (!columns) return fail(std::move(columns.error()));
  // Hides the helper function `names` for the rest of this function.
  std::vector<std::string> names;
  names.reserve(columns->size());
  for (const sys::SqlColumn& column : *columns) names.push_back(column.name);
  Table out(names);
  std::string scratch;
  for (;;) {
    auto more = (*rows)->next();
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    const auto& values = (*rows)->values();
    out.addRow();
    for (size_t i = 0; i < columns->size() && i < values.size(); ++i) {
      auto value = reportValue((*columns)[i].kind, values[i], scratch);
      // The cell stays absent, which differs from a stored null.
      if (!value) continue;
      // Table::set would cut such a text without a word, so it is refused before.
      if (const auto* text = std::get_if<std::string_view>(&*value); text && text->size() > Table::kMostText) {
        return fail("the {} column holds a text larger than 4 GB", quote((*columns)[i].name));
      }
      // Copies a text into the table at once, as `scratch` is overwritten by the next time value.
      out.set(i, *value);
    }
  }
  out.shrink();
  return out;
}

Result<Report> ReadReport(const Context& parent, const Install& install, const Platform& platform,
                          std::chrono::milliseconds limit) {
  if (install.LocalDBInstance.empty()) {
    return fail(
        "Cabinet Vision {} on this PC keeps its report database somewhere this program cannot read yet (no LocalDB "
        "instance in the registry). Send this message to Kerfloom support",
        install.Year);
  }
  Context ctx = parent.withTimeout(limit);
  // Cancels the timed context on every way out. Declared before the handle and the connection, it
  // is destroyed after them, so the cancel comes when both are gone.
  struct Release {
    Context ctx;
    ~Release() { ctx.cancel(); }
  } release{ctx};

  auto handle = openInstance(ctx, platform, InstanceName(install));
  if (!handle) return fail(std::move(handle.error()));
  auto database = reportDatabase(ctx, **handle, install.Year);
  if (!database) return fail(std::move(database.error()));

  auto connection = (*handle)->connection(ctx);
  if (!connection)
    return fail(wrap(std::move(connection.error()), "could not open the Cabinet Vision report database"));
  // "use" changes the database of this connection only, so the list and the tables must be read
  // through it too.
  if (auto used = (*connection)->exec(ctx, "use " + bracketed(*database)); !used) {
    return fail(wrap(std::move(used.error()), "could not open the Cabinet Vision report database"));
  }
  auto tables = tableNames(ctx, **connection);
  if (!tables) return fail(std::move(tables.error()));

  Report report;
  report.Driver = (*handle)->driver();
  for (const std::string& table : *tables) {
    auto rows = readTable(ctx, **connection, table);
    if (!rows) {
      return fail(
          wrap(std::move(rows.error()), "could not read the {} table of the Cabinet Vision report", quote(table)));
    }
    report.Counts[table] = static_cast<std::int64_t>(rows->size());
    report.Tables[table] = std::move(*rows);
  }
  // Must follow the loop: it may switch the connection to another database.
  if (auto nest = addNest(ctx, **connection, install.Year, report); !nest) return fail(std::move(nest.error()));
  return report;
}

}  // namespace kl::cv
