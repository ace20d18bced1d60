#pragma once

#include "base/context.h"
#include "base/error.h"
#include "sys/odbc/api.h"

namespace kl::sys::odbc {

// The error a failed call left on its handle: the driver's messages in order.
Error diagError(SQLSMALLINT type, SQLHANDLE handle);

// Nothing when the call succeeded; else the context's error when the context has
// ended (the call was cancelled or timed out because of it), or the driver's.
Result<> check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const Context& ctx);

}  // namespace kl::sys::odbc
