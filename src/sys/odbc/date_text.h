#pragma once

#include <optional>
#include <string_view>

#include "sys/sql.h"

namespace kl::sys::odbc {

// A value of SQL Server's date, time, datetime2 or datetimeoffset type (`type`) in
// the text form the server prints it in ("2024-03-01", "14:30:00.1234567",
// "2024-03-01 14:30:00.1234567", "2024-03-01 14:30:00.1234567 +02:00"); nothing when
// the text is not of that form.
std::optional<SqlDateTime> parseDateText(std::string_view type, std::string_view text);

// Whether a driver that predates SQL Server 2008 hands out values of this type as text.
bool isTextOnDownLevel(std::string_view type);

}  // namespace kl::sys::odbc
