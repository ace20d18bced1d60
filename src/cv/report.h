#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "cv/install.h"
#include "cv/localdb.h"
#include "cv/table.h"

namespace kl::cv {

// The report database of the open job: every table with all its rows (a column
// whose type the program does not carry is left out of them), and the number of
// rows of each; and the ODBC driver that read it, for the log.
struct Report {
  std::map<std::string, Table> Tables;
  std::map<std::string, std::int64_t> Counts;
  std::string Driver;
};

// The whole report read may take this long, the LocalDB tool runs included.
inline constexpr std::chrono::seconds kReportReadLimit{90};

// The report database of the release, with its S2M Center nest when that is of the
// same job. A failure anywhere gives no report at all.
Result<Report> ReadReport(const Context& ctx, const Install& install, const Platform& platform,
                          std::chrono::milliseconds limit = kReportReadLimit);

}  // namespace kl::cv
