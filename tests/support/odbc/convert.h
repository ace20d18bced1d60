#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <string>

#include "fixture.h"

namespace kl::fakesql {

// SQL Server's own C types for its own SQL types.
constexpr SQLSMALLINT kCTime2 = 0x4000;
constexpr SQLSMALLINT kCTimestampOffset = 0x4001;

struct Time2 {
  SQLUSMALLINT hour, minute, second;
  SQLUINTEGER fraction;
};

struct TimestampOffset {
  SQLSMALLINT year;
  SQLUSMALLINT month, day, hour, minute, second;
  SQLUINTEGER fraction;
  SQLSMALLINT timezoneHour, timezoneMinute;
};

// The result of putting one value into an application buffer.
struct Put {
  SQLRETURN rc = SQL_SUCCESS;
  const char* state = nullptr;  // the SQLSTATE for SQL_SUCCESS_WITH_INFO or SQL_ERROR
  std::string message;
};

// What `offset` holds once a value has been handed out whole.
constexpr size_t kDelivered = static_cast<size_t>(-1);

// The bytes of a fixed-length C type, 0 for the variable-length ones.
SQLLEN fixedSize(SQLSMALLINT cType);

// Puts a cell into `buf` as `cType`. Character and binary data continue from
// `offset` (bytes already handed out by earlier calls) and move it on; a value
// longer than the buffer is cut with 01004 and `ind` gets the length that remained.
Put putCell(const Cell& cell, const SqlType& type, SQLSMALLINT cType, SQLPOINTER buf, SQLLEN bufLen, SQLLEN* ind,
            size_t& offset);

}  // namespace kl::fakesql
