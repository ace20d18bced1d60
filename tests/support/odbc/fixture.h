#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kl::fakesql {

// A SQL Server type as the driver reports it.
struct SqlType {
  std::string name;        // "nvarchar"
  short code = 0;          // SQL Server's ODBC type code
  std::uint64_t size = 0;  // column size; 0 for the unbounded (max) types
  short digits = 0;        // scale or fractional digits
};

// The type named in a fixture ("nvarchar", "nvarchar(max)", "varchar(20)", "decimal(10,2)").
std::optional<SqlType> typeNamed(const std::string& name);

struct Bytes {
  std::string data;
};

// A date, a time or both; the offset only for datetimeoffset.
struct Moment {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t fraction = 0;  // nanoseconds
  int offsetMinutes = 0;
};

using Cell = std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, Moment>;

struct Column {
  std::string name;
  SqlType type;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
};

struct Database {
  std::string name;
  std::vector<std::shared_ptr<const Table>> tables;
};

struct Instance {
  std::string name;
  bool running = false;
  std::string pipe;
};

// The fixture file:
//   {"instances": {"<name>": {"running": true, "pipe": "\\\\.\\pipe\\...", ...}},
//    "databases": [{"name": "<path>\\report.mdf",
//                   "tables": [{"name": "Job Info", "columns": [{"name": "Job Name", "type": "nvarchar"}],
//                               "rows": [["Smith kitchen"]]}]}],
//    "hang": ["<SQL text that blocks until cancelled or timed out>"],
//    "refuse_catalogue": ["<table whose catalogue columns the server refuses>"],
//    "trace": true,
//    "driver": "SQL Server"}
// Types are SQL Server's names, with a size where SQL Server takes one ("nvarchar(max)",
// "decimal(10,2)"). Values: null, numbers, true/false for bit, text, date and time
// types as SQL Server prints them, hex text for the binary types. The other members
// of an instance belong to the fake LocalDB tool. "driver" names the driver generation
// to imitate: "SQL Server" (Windows' own, which reports date, time, datetime2 and
// datetimeoffset as text), "SQL Server Native Client 11.0", "ODBC Driver 17 for SQL
// Server" or "ODBC Driver 18 for SQL Server"; without it the driver takes every
// keyword and answers as Driver 18.
struct Fixture {
  std::vector<Instance> instances;
  std::vector<Database> databases;
  std::vector<std::string> hangs;              // SQL texts that block until cancelled or timed out
  std::vector<std::string> refusedCatalogues;  // tables whose catalogue columns are refused
  bool trace = false;                          // log connections and fetches beside the fixture
  std::string driver;                          // the generation imitated; empty for the default
  std::string path;
};

// Reads the fixture that KL_FAKE_CV names; an error text on failure.
std::variant<std::shared_ptr<const Fixture>, std::string> loadFixture();

// Appends one line to the log beside the fixture.
void appendLog(const Fixture& fixture, const std::string& line);

// Whether a driver that predates SQL Server 2008 sees this type only as text.
bool newerThanDownLevel(const SqlType& type);

// The text SQL Server prints for a cell (for conversions to character data).
std::string cellText(const Cell& cell, const SqlType& type);

}  // namespace kl::fakesql
