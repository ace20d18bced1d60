/*
 * Turns failed ODBC calls into errors. check decides which cause to report and falls back on
 * diagError, which joins the messages left on the handle.
 */
#include "sys/odbc/diag.h"

#include "base/text.h"

namespace kl::sys::odbc {

Error diagError(SQLSMALLINT type, SQLHANDLE handle) {
  std::string message;
  // Records count from 1; at most eight are read.
  for (SQLSMALLINT rec = 1; rec <= 8; ++rec) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[1024] = {};
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, rec, state, &native, text, SQLSMALLINT(std::size(text)), &len);
    if (!SQL_SUCCEEDED(rc)) break;
    // A cut message still reports its full length.
    size_t chars = std::min<size_t>(len > 0 ? size_t(len) : 0, std::size(text) - 1);
    std::string part(trimSpace(toUtf8(wideView(text, chars))));
    if (part.empty()) continue;
    if (!message.empty()) message += " ";
    message += part;
  }
  if (message.empty()) message = "the ODBC driver failed without saying why";
  return Error(std::move(message));
}

Result<> check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const Context& ctx) {
  if (SQL_SUCCEEDED(rc)) return {};
  if (auto end = ctx.err()) return fail(*end);
  // An invalid handle has no messages to ask for.
  if (rc == SQL_INVALID_HANDLE) return fail("the ODBC driver was handed an invalid handle");
  return fail(diagError(type, handle));
}

}  // namespace kl::sys::odbc
