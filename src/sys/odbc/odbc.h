#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/sql.h"

namespace kl::sys {

struct OdbcOptions {
  // Rows come in blocks of bound column arrays where every column has a bounded
  // size; otherwise, or when this is off, one row and one value per call.
  bool blockFetch = true;
  size_t blockBytes = size_t{1} << 20;  // the most a block's buffers take
};

// The SQL client over ODBC with the newest SQL Server driver installed.
std::unique_ptr<SqlClient> odbcClient(OdbcOptions options = {});

// The newest SQL Server driver among the installed drivers' names, or none.
std::optional<std::string> chooseSqlServerDriver(const std::vector<std::string>& installed);

// Whether the driver is Windows' own "SQL Server", which predates SQL Server 2008:
// it knows no Encrypt, TrustServerCertificate or ServerSPN keyword, and reports the
// date and time types of 2008 as text.
bool isDownLevelDriver(std::string_view driver);

// The connection string that reaches the target through `driver` with integrated
// sign-in over its named pipe, unencrypted, with only the keywords the driver
// knows. Every value is braced, so no value can add a setting of its own.
std::string sqlServerConnectionString(const std::string& driver, const SqlTarget& target);

}  // namespace kl::sys
