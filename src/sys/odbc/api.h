#pragma once

// The ODBC headers of the platform (odbc32 on Windows, unixODBC elsewhere) and the
// parts of SQL Server's driver interface they lack.
#ifdef _WIN32
#include <windows.h>
#endif

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <string_view>
#include <utility>

namespace kl::sys::odbc {

// ODBC 3.80, which the Windows SDK headers of the cross build do not name yet.
constexpr SQLULEN kOdbcVersion380 = 380;

// SQL Server's own SQL types and the C types that carry them.
constexpr SQLSMALLINT kSqlTime2 = -154;
constexpr SQLSMALLINT kSqlTimestampOffset = -155;
constexpr SQLSMALLINT kCTime2 = 0x4000;
constexpr SQLSMALLINT kCTimestampOffset = 0x4001;

struct Time2 {
  SQLUSMALLINT hour, minute, second;
  SQLUINTEGER fraction;  // nanoseconds
};

struct TimestampOffset {
  SQLSMALLINT year;
  SQLUSMALLINT month, day, hour, minute, second;
  SQLUINTEGER fraction;  // nanoseconds
  SQLSMALLINT timezoneHour, timezoneMinute;
};

// Owns one ODBC handle and frees it once.
template <SQLSMALLINT Type>
class Handle {
 public:
  Handle() = default;
  explicit Handle(SQLHANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  SQLHANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(SQLHANDLE h = nullptr) {
    if (h_ != nullptr) SQLFreeHandle(Type, h_);
    h_ = h;
  }

 private:
  SQLHANDLE h_ = nullptr;
};

using EnvHandle = Handle<SQL_HANDLE_ENV>;
using DbcHandle = Handle<SQL_HANDLE_DBC>;
using StmtHandle = Handle<SQL_HANDLE_STMT>;

inline std::u16string_view wideView(const SQLWCHAR* text, size_t chars) {
  return {reinterpret_cast<const char16_t*>(text), chars};
}

}  // namespace kl::sys::odbc
