#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "sys/odbc/api.h"
#include "sys/odbc/odbc.h"

namespace kl::sys::odbc {

// Cancels a statement from a task of its own when the context ends before the
// watch does, so a call blocked in the driver returns.
class CancelWatch {
 public:
  CancelWatch(const Context& ctx, SQLHSTMT stmt);
  ~CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  Context watch_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A statement that has been executed; the watch ends before the statement is freed.
struct Running {
  StmtHandle stmt;
  std::unique_ptr<CancelWatch> watch;
};

// Runs `sql` on a new statement of the connection, bound to the context: its
// deadline becomes the query time-out and its end cancels the statement.
Result<Running> run(const Context& ctx, SQLHDBC dbc, std::string_view sql);

// Column name to SQL Server's own type name, as the catalogue gives them.
using RealTypes = std::map<std::string, std::string>;

// The columns of `table` (in the dbo schema) with SQL Server's own names for their
// types, which a down-level driver reports as text where they are 2008's dates and times.
Result<RealTypes> catalogTypes(const Context& ctx, SQLHDBC dbc, std::string_view table);

// Runs `sql` on the connection and opens its result set; `busy` is set until the
// result set is destroyed. Text columns that `real` names as dates or times are read
// from their text into the same values as the native types.
Result<std::unique_ptr<SqlRows>> query(const Context& ctx, SQLHDBC dbc, std::string_view sql,
                                       const OdbcOptions& options, bool& busy, const RealTypes& real);

}  // namespace kl::sys::odbc
