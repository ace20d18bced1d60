#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace kl::sys {

// Where a SQL Server instance listens and how the client introduces itself. The
// client always signs in as the Windows user who runs the program; there is no
// user name or password.
struct SqlTarget {
  std::string pipe;       // the named pipe, "\\.\pipe\..."
  std::string serverSpn;  // the service principal name for integrated sign-in
  std::chrono::seconds loginTimeout{10};
  std::string appName;  // what the server records for the connection
};

// The natural forms a column's values take.
enum class SqlKind {
  bit,             // bool
  integer,         // std::int64_t: tinyint, smallint, int, bigint
  floating,        // double: float
  real,            // float: real, kept in single precision
  text,            // std::string in UTF-8: the character types
  dateTime,        // SqlDateTime: date, time, smalldatetime, datetime, datetime2
  dateTimeOffset,  // SqlDateTime with its offset: datetimeoffset
  decimal,         // SqlDecimal: decimal, numeric, money, smallmoney
  guid,            // SqlGuid: uniqueidentifier
  binary,          // SqlBytes: binary, varbinary, image, timestamp
  unknown,         // SqlUnknown: a type the client does not know
};

struct SqlNull {
  bool operator==(const SqlNull&) const = default;
};

// A date, a time of day or both. A time alone has the date 0001-01-01 and a date
// alone the time 00:00:00. The offset (minutes east of UTC) is set only for
// datetimeoffset values; the other fields are then the local time at that offset.
struct SqlDateTime {
  int year = 1, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  std::optional<int> offsetMinutes;

  bool operator==(const SqlDateTime&) const = default;
};

struct SqlDecimal {
  std::string text;  // as the server prints it, "12.50"
  bool operator==(const SqlDecimal&) const = default;
};

struct SqlGuid {
  std::string text;  // as the server prints it, "6F9619FF-8B86-D011-B42D-00C04FC964FF"
  bool operator==(const SqlGuid&) const = default;
};

struct SqlBytes {
  std::string bytes;
  bool operator==(const SqlBytes&) const = default;
};

struct SqlUnknown {
  int typeCode = 0;  // what the server reported
  bool operator==(const SqlUnknown&) const = default;
};

using SqlValue = std::variant<SqlNull, bool, std::int64_t, double, float, std::string, SqlDateTime, SqlDecimal, SqlGuid,
                              SqlBytes, SqlUnknown>;

struct SqlColumn {
  std::string name;
  SqlKind kind = SqlKind::unknown;
  bool operator==(const SqlColumn&) const = default;
};

// An open result set, read one row after the other. It reads within the context
// its query was given and must be destroyed before the handle or connection that
// ran the query; destroying it closes the query.
class SqlRows {
 public:
  virtual ~SqlRows() = default;

  virtual Result<std::vector<SqlColumn>> columns() = 0;

  // Moves to the next row: true when there is one, false after the last. An error
  // ends the result set.
  virtual Result<bool> next() = 0;

  // The current row's values, one per column in order; valid until the next call
  // to next().
  virtual const std::vector<SqlValue>& values() const = 0;
};

// The one dedicated connection of a handle; statements and queries on it share
// its session (a "use" stays in force). Destroy it before its handle.
class SqlConnection {
 public:
  virtual ~SqlConnection() = default;

  virtual Result<> exec(const Context& ctx, std::string_view statement) = 0;
  virtual Result<std::unique_ptr<SqlRows>> query(const Context& ctx, std::string_view sql) = 0;
  // A query of the columns of `table` alone: through a driver that reports some of
  // SQL Server's types as text, the table's catalogue tells what they hold.
  virtual Result<std::unique_ptr<SqlRows>> queryTable(const Context& ctx, std::string_view sql,
                                                      std::string_view table) = 0;
};

// A database handle: a pool of at most one connection to one instance. Plain
// queries on the handle and the dedicated connection share that connection, so
// neither may be used while the other holds it (an open result set or a
// connection not yet destroyed); the handle refuses it.
class SqlDatabase {
 public:
  virtual ~SqlDatabase() = default;

  // Connects when there is no connection yet and checks that the server answers.
  virtual Result<> ping(const Context& ctx) = 0;
  virtual Result<std::unique_ptr<SqlRows>> query(const Context& ctx, std::string_view sql) = 0;
  virtual Result<std::unique_ptr<SqlConnection>> connection(const Context& ctx) = 0;

  // The driver the handle reads through, as installed ("ODBC Driver 18 for SQL Server").
  virtual const std::string& driver() const = 0;
};

// The payload of the error that says no SQL Server driver is installed: its text is
// the sentence for the user.
struct SqlNoDriver {};

// Opens database handles. Opening does not connect yet; ping does.
class SqlClient {
 public:
  virtual ~SqlClient() = default;

  virtual Result<std::unique_ptr<SqlDatabase>> open(const Context& ctx, const SqlTarget& target) = 0;
};

}  // namespace kl::sys
