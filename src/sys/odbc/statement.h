#pragma once

#include <atomic>
#include <memory>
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

// The result set of a statement that `run` executed. `busy` is set until the
// result set is destroyed.
Result<std::unique_ptr<SqlRows>> openRows(const Context& ctx, Running running, const OdbcOptions& options, bool& busy);

}  // namespace kl::sys::odbc
