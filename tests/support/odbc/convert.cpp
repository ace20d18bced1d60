/*
 * Turns one fixture cell into the bytes an ODBC application asked for, both for bound columns and
 * for SQLGetData. putCell picks a branch by the C type, checks what kind of value the cell holds
 * and sometimes the SQL type's name, then passes the value to putFixed or putBytes. Those write
 * the buffer and the indicator and move `offset`, the only state kept between calls. Once it is
 * kDelivered, a further call gets SQL_NO_DATA. Pairs that no branch accepts end in `refused`.
 */
#include "convert.h"

#include <cstring>

#include "base/text.h"

namespace kl::fakesql {
namespace {

// Leaves buffer, indicator and offset alone, so the caller can ask for the same cell again as
// another type.
Put refused(const SqlType& type, SQLSMALLINT cType) {
  return {SQL_ERROR, "07006",
          "[Microsoft][SQL Server]Restricted data type attribute violation: " + type.name + " to C type " +
              std::to_string(cType)};
}

template <class T>
Put putFixed(T value, SQLPOINTER buf, SQLLEN* ind, size_t& offset) {
  if (offset == kDelivered) return {SQL_NO_DATA};
  // The buffer length isn't consulted for fixed types, so the buffer must hold the whole value.
  // memcpy copes with any alignment, which matters when rows are packed in application structs.
  std::memcpy(buf, &value, sizeof value);
  if (ind) *ind = sizeof value;
  offset = kDelivered;
  return {};
}

// Character or binary data from `offset` on; text gets a terminator of `unit` bytes.
Put putBytes(std::string_view data, size_t unit, SQLPOINTER buf, SQLLEN bufLen, SQLLEN* ind, size_t& offset) {
  if (offset == kDelivered) return {SQL_NO_DATA};
  std::string_view rest = data.substr(offset);
  // The indicator tells what was left before this call. Ten characters read through a 4-byte
  // buffer report 10, then 7, then 4, then 1.
  if (ind) *ind = static_cast<SQLLEN>(rest.size());
  size_t room = bufLen > 0 ? static_cast<size_t>(bufLen) : 0;
  // Keeps space for the terminator and never splits a unit: 7 bytes with unit 2 leave (7 - 2) / 2
  // * 2 = 4, two characters. Binary data has unit 0 and may fill the whole buffer.
  if (unit) room = room >= unit ? (room - unit) / unit * unit : 0;
  size_t n = std::min(room, rest.size());
  if (buf && n > 0) std::memcpy(buf, rest.data(), n);
  if (buf && unit && static_cast<size_t>(bufLen) >= unit) std::memset(static_cast<char*>(buf) + n, 0, unit);
  if (n < rest.size()) {
    // With no room n is 0 and the offset stays, so a call with an empty buffer asks for the length
    // without using up data.
    offset += n;
    return {SQL_SUCCESS_WITH_INFO, "01004", "[Microsoft][SQL Server]String data, right truncation"};
  }
  offset = kDelivered;
  return {};
}

}  // namespace

// `fetch` uses this as the distance between rows of a bound column, so a size here must match what
// putFixed writes for that type.
SQLLEN fixedSize(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_BIT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      return 2;
    case SQL_C_SLONG:
    case SQL_C_LONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_TYPE_DATE:
      return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIMESTAMP:
      return sizeof(SQL_TIMESTAMP_STRUCT);
    case kCTime2:
      return sizeof(Time2);
    case kCTimestampOffset:
      return sizeof(TimestampOffset);
    default:
      return 0;
  }
}

Put putCell(const Cell& cell, const SqlType& type, SQLSMALLINT cType, SQLPOINTER buf, SQLLEN bufLen, SQLLEN* ind,
            size_t& offset) {
  // NULL is settled before the C type is looked at, so it can be read as any type. The indicator
  // is the only way to report it, hence the error without one.
  if (std::holds_alternative<std::monostate>(cell)) {
    if (!ind) return {SQL_ERROR, "22002", "[Microsoft][SQL Server]Indicator variable required but not supplied"};
    if (offset == kDelivered) return {SQL_NO_DATA};
    offset = kDelivered;
    *ind = SQL_NULL_DATA;
    return {};
  }
  const std::string& t = type.name;
  switch (cType) {
    case SQL_C_WCHAR: {
      // Raw bytes are turned into wide text only for these three types; other byte columns are
      // refused.
      if (std::holds_alternative<Bytes>(cell) && t != "timestamp" && t != "binary" && t != "varbinary") break;
      // The text is converted anew on each call and the offset counts bytes of this encoding, so a
      // value read in parts has to keep the same C type throughout.
      std::u16string wide = toUtf16(cellText(cell, type));
      return putBytes({reinterpret_cast<const char*>(wide.data()), wide.size() * 2}, 2, buf, bufLen, ind, offset);
    }
    case SQL_C_CHAR:
      return putBytes(cellText(cell, type), 1, buf, bufLen, ind, offset);
    case SQL_C_BINARY:
      // Unit 0 means no terminator.
      if (auto* b = std::get_if<Bytes>(&cell)) return putBytes(b->data, 0, buf, bufLen, ind, offset);
      break;
    case SQL_C_BIT:
      if (auto* b = std::get_if<bool>(&cell)) return putFixed<unsigned char>(*b, buf, ind, offset);
      break;
    case SQL_C_SBIGINT:
      if (auto* i = std::get_if<std::int64_t>(&cell)) return putFixed<std::int64_t>(*i, buf, ind, offset);
      if (auto* b = std::get_if<bool>(&cell)) return putFixed<std::int64_t>(*b, buf, ind, offset);
      break;
    case SQL_C_SLONG:
    case SQL_C_LONG:
      if (auto* i = std::get_if<std::int64_t>(&cell))
        return putFixed<SQLINTEGER>(static_cast<SQLINTEGER>(*i), buf, ind, offset);
      break;
    case SQL_C_DOUBLE:
      if (auto* d = std::get_if<double>(&cell)) return putFixed<double>(*d, buf, ind, offset);
      if (auto* i = std::get_if<std::int64_t>(&cell))
        return putFixed<double>(static_cast<double>(*i), buf, ind, offset);
      break;
    case SQL_C_FLOAT:
      if (auto* d = std::get_if<double>(&cell)) return putFixed<float>(static_cast<float>(*d), buf, ind, offset);
      break;
    case SQL_C_TYPE_TIMESTAMP:
      // A Moment serves several date and time types, so the type name decides which struct fits. A
      // time has no date to fill in, and a datetimeoffset would lose its offset.
      if (auto* m = std::get_if<Moment>(&cell); m && t != "time" && t != "datetimeoffset") {
        SQL_TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(m->year),
                                static_cast<SQLUSMALLINT>(m->month),
                                static_cast<SQLUSMALLINT>(m->day),
                                static_cast<SQLUSMALLINT>(m->hour),
                                static_cast<SQLUSMALLINT>(m->minute),
                                static_cast<SQLUSMALLINT>(m->second),
                                m->fraction};
        return putFixed(ts, buf, ind, offset);
      }
      break;
    case SQL_C_TYPE_DATE:
      if (auto* m = std::get_if<Moment>(&cell); m && t == "date") {
        SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(m->year), static_cast<SQLUSMALLINT>(m->month),
                          static_cast<SQLUSMALLINT>(m->day)};
        return putFixed(d, buf, ind, offset);
      }
      break;
    case kCTime2:
      if (auto* m = std::get_if<Moment>(&cell); m && t == "time") {
        Time2 v{static_cast<SQLUSMALLINT>(m->hour), static_cast<SQLUSMALLINT>(m->minute),
                static_cast<SQLUSMALLINT>(m->second), m->fraction};
        return putFixed(v, buf, ind, offset);
      }
      break;
    case kCTimestampOffset:
      if (auto* m = std::get_if<Moment>(&cell); m && t == "datetimeoffset") {
        // Division truncates toward zero, so both parts of the offset carry the same sign: -330
        // minutes become -5 hours and -30 minutes.
        TimestampOffset v{static_cast<SQLSMALLINT>(m->year),
                          static_cast<SQLUSMALLINT>(m->month),
                          static_cast<SQLUSMALLINT>(m->day),
                          static_cast<SQLUSMALLINT>(m->hour),
                          static_cast<SQLUSMALLINT>(m->minute),
                          static_cast<SQLUSMALLINT>(m->second),
                          m->fraction,
                          static_cast<SQLSMALLINT>(m->offsetMinutes / 60),
                          static_cast<SQLSMALLINT>(m->offsetMinutes % 60)};
        return putFixed(v, buf, ind, offset);
      }
      break;
    default:
      break;
  }
  // Reached by each `break` above, when the cell doesn't fit the C type.
  return refused(type, cType);
}

}  // namespace kl::fakesql
