/*
 * Runs statements over ODBC and turns their results into rows of SqlValue. run makes a statement
 * handle, sets its time limit, starts a CancelWatch and executes; query then wraps it in a Rows,
 * whose describe must plan the columns before next is called. From there next either walks blocks
 * of rows in bound arrays or fetches one row and reads it value by value; both ways end in decode.
 * The caller's busy flag is set while a Rows lives, so the flag must outlive it.
 */
#include "sys/odbc/statement.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "sys/odbc/date_text.h"
#include "sys/odbc/diag.h"

namespace kl::sys::odbc {
namespace {

// Longer columns are read piece by piece instead of into a block.
constexpr SQLULEN kMaxBoundChars = 4000;
constexpr SQLULEN kMaxBoundBytes = 8000;
// Caps the rows of a block however narrow they are.
constexpr size_t kMaxBlockRows = 1024;

// How one column is fetched.
struct Column {
  SqlColumn info;
  SQLSMALLINT sqlType = 0;
  SQLSMALLINT cType = 0;  // 0: not fetched (a type this client does not know)
  size_t bytes = 0;       // the buffer for one value
  // False for text or binary data of size 0, which is how a driver reports a column without a set
  // limit, or above the limits here. One such column turns block fetching off for the whole
  // result.
  bool bounded = true;
  bool variable = false;  // character or binary data whose length the indicator gives
  std::string textForm;   // the real type of a date or time that comes as text
};

bool isCharacter(SQLSMALLINT type) {
  return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type == SQL_WCHAR ||
         type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
}

// Chooses how a column is fetched from its SQL type. A type the switch does not list keeps cType 0
// and stays bounded, so it is neither bound nor read and does not stop the other columns from
// coming in blocks.
Column plan(std::string name, SQLSMALLINT type, SQLULEN size, const RealTypes& real) {
  Column c{{std::move(name), SqlKind::unknown}, type};
  // The catalogue's type counts only when the driver hands the column over as characters. A driver
  // that gives a real date structure takes the normal way below.
  if (auto it = real.find(c.info.name); it != real.end() && isCharacter(type) && isTextOnDownLevel(it->second)) {
    c.info.kind = it->second == "datetimeoffset" ? SqlKind::dateTimeOffset : SqlKind::dateTime;
    c.cType = SQL_C_WCHAR;
    c.variable = true;
    c.bounded = size > 0 && size <= kMaxBoundChars;
    // One character more for the terminator the driver writes: a text of 27 characters needs (27 +
    // 1) * 2 = 56 bytes. An unbounded column gets no buffer, as it is read in pieces.
    c.bytes = c.bounded ? (size + 1) * sizeof(SQLWCHAR) : 0;
    c.textForm = it->second;
    return c;
  }
  auto text = [&](SqlKind kind, SQLULEN chars) {
    c.info.kind = kind;
    c.cType = SQL_C_WCHAR;
    c.variable = true;
    c.bounded = chars > 0 && chars <= kMaxBoundChars;
    c.bytes = c.bounded ? (chars + 1) * sizeof(SQLWCHAR) : 0;
  };
  auto fixed = [&](SqlKind kind, SQLSMALLINT cType, size_t bytes) {
    c.info.kind = kind;
    c.cType = cType;
    c.bytes = bytes;
  };
  switch (type) {
    case SQL_BIT:
      fixed(SqlKind::bit, SQL_C_BIT, sizeof(unsigned char));
      break;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      // The driver widens the smaller integers to 64 bits, so decode needs a single integer case.
      fixed(SqlKind::integer, SQL_C_SBIGINT, sizeof(SQLBIGINT));
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      fixed(SqlKind::floating, SQL_C_DOUBLE, sizeof(SQLDOUBLE));
      break;
    case SQL_REAL:
      fixed(SqlKind::real, SQL_C_FLOAT, sizeof(SQLREAL));
      break;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      text(SqlKind::text, size);
      break;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIMESTAMP:
      fixed(SqlKind::dateTime, SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT));
      break;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      fixed(SqlKind::dateTime, SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT));
      break;
    case kSqlTime2:
      fixed(SqlKind::dateTime, kCTime2, sizeof(Time2));
      break;
    case kSqlTimestampOffset:
      fixed(SqlKind::dateTimeOffset, kCTimestampOffset, sizeof(TimestampOffset));
      break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      // The size is the number of digits, so decimal(10,2) gets 12 characters and, with the
      // terminator, 26 bytes. As text the value keeps its exact digits, which a double could not.
      text(SqlKind::decimal, size + 2);  // a sign and a decimal point beside the digits
      break;
    case SQL_GUID:
      text(SqlKind::guid, 36);
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      c.info.kind = SqlKind::binary;
      c.cType = SQL_C_BINARY;
      c.variable = true;
      c.bounded = size > 0 && size <= kMaxBoundBytes;
      // Binary data has no terminator, so the column's size is the whole buffer.
      c.bytes = c.bounded ? size : 0;
      break;
    default:
      break;
  }
  return c;
}

std::string wideBytesToUtf8(const char* data, size_t bytes) {
  // Copied into a string of its own because a char buffer may not be aligned for 16-bit units. The
  // length is in bytes and leaves out the terminator.
  std::u16string wide(bytes / 2, u'\0');
  std::memcpy(wide.data(), data, wide.size() * 2);
  return toUtf8(wide);
}

// The value of a column from the bytes the driver wrote for it.
SqlValue decode(const Column& c, const char* data, size_t length) {
  switch (c.info.kind) {
    case SqlKind::bit: {
      // Here and below the value is copied out with memcpy, since reading a char buffer through a
      // pointer to another type is undefined behaviour.
      unsigned char v;
      std::memcpy(&v, data, sizeof v);
      return v != 0;
    }
    case SqlKind::integer: {
      SQLBIGINT v;
      std::memcpy(&v, data, sizeof v);
      return std::int64_t{v};
    }
    case SqlKind::floating: {
      SQLDOUBLE v;
      std::memcpy(&v, data, sizeof v);
      return double{v};
    }
    case SqlKind::real: {
      SQLREAL v;
      std::memcpy(&v, data, sizeof v);
      return float{v};
    }
    case SqlKind::text:
      return wideBytesToUtf8(data, length);
    case SqlKind::decimal:
      return SqlDecimal{wideBytesToUtf8(data, length)};
    case SqlKind::guid:
      return SqlGuid{wideBytesToUtf8(data, length)};
    case SqlKind::binary:
      return SqlBytes{std::string(data, length)};
    case SqlKind::dateTime:
    case SqlKind::dateTimeOffset:
      // Dates leave the switch: their kind does not tell which structure the driver wrote, so the
      // C type decides below.
      break;
    case SqlKind::unknown:
      return SqlUnknown{c.sqlType};
  }
  if (!c.textForm.empty()) {
    auto parsed = parseDateText(c.textForm, wideBytesToUtf8(data, length));
    // Text that does not parse becomes an unknown value instead of failing the whole result.
    if (!parsed) return SqlUnknown{c.sqlType};
    return *parsed;
  }
  SqlDateTime t;
  if (c.cType == SQL_C_TYPE_TIMESTAMP) {
    SQL_TIMESTAMP_STRUCT v;
    std::memcpy(&v, data, sizeof v);
    t = {v.year, v.month, v.day, v.hour, v.minute, v.second, v.fraction};
  } else if (c.cType == SQL_C_TYPE_TIME) {
    SQL_TIME_STRUCT v;
    std::memcpy(&v, data, sizeof v);
    // A time alone leaves the date fields at their defaults.
    t.hour = v.hour, t.minute = v.minute, t.second = v.second;
  } else if (c.cType == kCTime2) {
    Time2 v;
    std::memcpy(&v, data, sizeof v);
    t.hour = v.hour, t.minute = v.minute, t.second = v.second, t.nanosecond = v.fraction;
  } else {
    TimestampOffset v;
    std::memcpy(&v, data, sizeof v);
    // Both parts of the offset carry its sign, so a plain sum is right: -5 hours and -30 minutes
    // give -330.
    t = {v.year, v.month, v.day, v.hour, v.minute, v.second, v.fraction, v.timezoneHour * 60 + v.timezoneMinute};
  }
  return t;
}

class Rows final : public SqlRows {
 public:
  Rows(const Context& ctx, Running running, bool& busy) : ctx_(ctx), running_(std::move(running)), busy_(busy) {
    busy_ = true;
  }
  ~Rows() override {
    // The watch goes first: its thread may be about to call SQLCancel on the statement, so it has
    // to be joined before the handle is freed. The flag falls last, once the connection can take
    // another statement.
    running_.watch.reset();
    running_.stmt.reset();
    busy_ = false;
  }

  Result<> describe(const OdbcOptions& options, const RealTypes& real) {
    SQLHSTMT stmt = running_.stmt.get();
    SQLSMALLINT count = 0;
    if (auto ok = check(SQLNumResultCols(stmt, &count), SQL_HANDLE_STMT, stmt, ctx_); !ok) return ok;
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
      std::vector<SQLWCHAR> name(256);
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      // Runs again when the name did not fit. A name of 300 characters is reported as 300 against
      // a buffer of 256; the buffer grows to 301 and the second call gets it whole.
      for (;;) {
        SQLRETURN rc =
            SQLDescribeColW(stmt, i, name.data(), SQLSMALLINT(name.size()), &nameLen, &type, &size, &digits, &nullable);
        if (auto ok = check(rc, SQL_HANDLE_STMT, stmt, ctx_); !ok) return ok;
        // The length leaves out the terminator, so an equal length already means that the name was
        // cut.
        if (size_t(nameLen) < name.size()) break;
        name.resize(size_t(nameLen) + 1);
      }
      columns_.push_back(plan(toUtf8(wideView(name.data(), size_t(nameLen))), type, size, real));
    }
    values_.resize(columns_.size());
    bool blocks =
        options.blockFetch && std::all_of(columns_.begin(), columns_.end(), [](const Column& c) { return c.bounded; });
    // Only now, with columns_ complete: the blocks keep pointers to its elements, which a later
    // push_back could move.
    if (blocks) return bind(options.blockBytes);
    return {};
  }

  Result<std::vector<SqlColumn>> columns() override {
    std::vector<SqlColumn> out;
    out.reserve(columns_.size());
    for (const Column& c : columns_) out.push_back(c.info);
    return out;
  }

  Result<bool> next() override {
    // Rows still left in the block are handed out without a call to the driver. Before the first
    // fetch fetched_ is 0, so this falls through.
    if (bound_ && ++row_ < fetched_) {
      decodeRow(row_);
      return true;
    }
    // Remembered so that calls after the end keep answering false without fetching again.
    if (ended_) return false;
    if (auto end = ctx_.err()) return fail(*end);
    SQLHSTMT stmt = running_.stmt.get();
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) {
      ended_ = true;
      return false;
    }
    if (auto ok = check(rc, SQL_HANDLE_STMT, stmt, ctx_); !ok) return fail(ok.error());
    if (!bound_) {
      if (auto ok = readRow(); !ok) return fail(ok.error());
      return true;
    }
    // The driver wrote fetched_ during SQLFetch, through the address that bind gave it.
    if (fetched_ == 0) {
      ended_ = true;
      return false;
    }
    // A block fetch can succeed as a whole while single rows in it failed, so each row's status is
    // looked at before any value is used.
    for (size_t r = 0; r < fetched_; ++r) {
      if (status_[r] == SQL_ROW_ERROR) return fail(diagError(SQL_HANDLE_STMT, stmt));
    }
    // The whole block is checked before its first row goes out, and decodeRow relies on it when it
    // takes the indicator as a length. For a text column of 10 characters the buffer has 22 bytes:
    // 20 bytes of data plus the terminator pass, 22 do not. A negative indicator other than null
    // gives no usable length and fails too.
    for (size_t r = 0; r < fetched_; ++r) {
      for (const Block& b : blocks_) {
        SQLLEN n = b.ind[r];
        if (n != SQL_NULL_DATA && b.column->variable && (n < 0 || size_t(n) + terminator(*b.column) > b.column->bytes))
          return fail("the driver cut a value of the {} column short", quote(b.column->info.name));
      }
    }
    row_ = 0;
    decodeRow(0);
    return true;
  }

  const std::vector<SqlValue>& values() const override { return values_; }

 private:
  struct Block {
    // Points into columns_; decodeRow gets the column's index back from the distance to its start.
    const Column* column;
    std::vector<char> data;
    std::vector<SQLLEN> ind;
  };

  static size_t terminator(const Column& c) { return c.cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 0; }

  // Binds every known column to an array of as many rows as fit the budget.
  Result<> bind(size_t budget) {
    SQLHSTMT stmt = running_.stmt.get();
    // The extra SQLLEN at the start also keeps the divisor above zero when there are no columns.
    size_t rowBytes = sizeof(SQLLEN);
    for (const Column& c : columns_) rowBytes += c.bytes + sizeof(SQLLEN);
    // With 8-byte indicators, a text column of 4000 characters makes a row of 8 + 8002 + 8 = 8018
    // bytes, so 1 MiB holds 130 rows. A single 64-bit integer makes 24 bytes and would allow
    // 43690, which the cap brings down to 1024. A row larger than the budget still gets a block of
    // one.
    SQLULEN rows = std::clamp<size_t>(budget / rowBytes, 1, kMaxBlockRows);
    SQLRETURN rc =
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_BIND_BY_COLUMN}), 0);
    if (SQL_SUCCEEDED(rc)) rc = SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
    // The driver may take a smaller array, or none at all.
    if (!SQL_SUCCEEDED(rc) ||
        !SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &rows, sizeof rows, nullptr)) || rows == 0) {
      // One row is ODBC's default array size. The buffers below are sized by rows, so it must
      // match what the driver will write, or a fetch would run past their end.
      rows = 1;
    }
    // The driver keeps the addresses of status_, fetched_ and the block buffers and writes to them
    // on each fetch. None of them may be resized, nor this object moved, while the statement is
    // open.
    status_.assign(rows, SQL_ROW_NOROW);
    if (auto ok = check(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status_.data(), 0), SQL_HANDLE_STMT, stmt, ctx_);
        !ok)
      return ok;
    if (auto ok = check(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0), SQL_HANDLE_STMT, stmt, ctx_);
        !ok)
      return ok;
    blocks_.reserve(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i) {
      const Column& c = columns_[i];
      if (c.cType == 0) continue;
      Block& b = blocks_.emplace_back(Block{&c, std::vector<char>(c.bytes * rows), std::vector<SQLLEN>(rows)});
      // ODBC counts columns from 1. The buffer length is that of one value, which is also the step
      // from one row to the next.
      rc = SQLBindCol(stmt, SQLUSMALLINT(i + 1), c.cType, b.data.data(), SQLLEN(c.bytes), b.ind.data());
      if (auto ok = check(rc, SQL_HANDLE_STMT, stmt, ctx_); !ok) return ok;
    }
    bound_ = true;
    return {};
  }

  void decodeRow(size_t r) {
    // Columns of unknown type have no block, so their values are filled in here.
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].cType == 0) values_[i] = SqlUnknown{columns_[i].sqlType};
    }
    for (const Block& b : blocks_) {
      size_t i = size_t(b.column - columns_.data());
      SQLLEN n = b.ind[r];
      // Only variable data takes its length from the indicator; a fixed type is as long as its
      // structure.
      values_[i] = n == SQL_NULL_DATA ? SqlValue(SqlNull{})
                                      : decode(*b.column, b.data.data() + r * b.column->bytes,
                                               b.column->variable ? size_t(n) : b.column->bytes);
    }
  }

  // Reads the current row value by value, long ones piece by piece.
  Result<> readRow() {
    SQLHSTMT stmt = running_.stmt.get();
    // Aligned for the 64-bit integers and doubles that the driver writes straight into it.
    alignas(8) char piece[8192];
    // Columns are read in rising order, the one order of SQLGetData that every driver supports.
    for (size_t i = 0; i < columns_.size(); ++i) {
      const Column& c = columns_[i];
      if (c.cType == 0) {
        values_[i] = SqlUnknown{c.sqlType};
        continue;
      }
      SQLLEN n = 0;
      if (!c.variable) {
        SQLRETURN rc = SQLGetData(stmt, SQLUSMALLINT(i + 1), c.cType, piece, sizeof piece, &n);
        if (auto ok = check(rc, SQL_HANDLE_STMT, stmt, ctx_); !ok) return ok;
        values_[i] = n == SQL_NULL_DATA ? SqlValue(SqlNull{}) : decode(c, piece, c.bytes);
        continue;
      }
      data_.clear();
      // Kept apart from the data, because an empty string also leaves data_ empty and must not
      // turn into null.
      bool null = false;
      for (;;) {
        SQLRETURN rc = SQLGetData(stmt, SQLUSMALLINT(i + 1), c.cType, piece, sizeof piece, &n);
        // The previous piece ended exactly where the value did, so nothing is left to read.
        if (rc == SQL_NO_DATA) break;
        if (auto ok = check(rc, SQL_HANDLE_STMT, stmt, ctx_); !ok) return ok;
        if (n == SQL_NULL_DATA) {
          null = true;
          break;
        }
        // A piece that did not fit fills the buffer but for the terminator.
        size_t room = sizeof piece - terminator(c);
        // The indicator tells what was left before this call, not what was copied. For 10000 bytes
        // of text the first call reports 10000 and fills the 8190 bytes of room; the second
        // reports 1810 and succeeds, which ends the loop. SQL_NO_TOTAL means that the driver does
        // not know the rest, so the piece counts as full.
        size_t got = rc == SQL_SUCCESS_WITH_INFO && (n == SQL_NO_TOTAL || size_t(n) > room) ? room : size_t(n);
        data_.append(piece, got);
        if (got < room || rc == SQL_SUCCESS) break;
      }
      values_[i] = null ? SqlValue(SqlNull{}) : decode(c, data_.data(), data_.size());
    }
    return {};
  }

  Context ctx_;
  Running running_;
  bool& busy_;
  std::vector<Column> columns_;
  std::vector<SqlValue> values_;
  std::vector<Block> blocks_;
  std::vector<SQLUSMALLINT> status_;
  SQLULEN fetched_ = 0;
  size_t row_ = 0;
  bool bound_ = false;
  bool ended_ = false;
  // Gathers the pieces of one value; as a member it can reuse its memory from value to value.
  std::string data_;
};

}  // namespace

// A driver call blocks its own thread, so a second one waits for the context to end and then calls
// SQLCancel, which ODBC allows from another thread. The long wait is merely repeated when it runs
// out.
CancelWatch::CancelWatch(const Context& ctx, SQLHSTMT stmt) : watch_(ctx.withCancel()) {
  thread_ = std::thread([this, stmt] {
    while (!watch_.waitFor(std::chrono::hours(24))) {
    }
    // The destructor ends the same wait; the flag tells that case apart, so that a finished
    // statement is not cancelled.
    if (!stopping_) SQLCancel(stmt);
  });
}

CancelWatch::~CancelWatch() {
  // Set before the cancel, because the thread reads it as soon as it wakes. After the join nothing
  // touches the statement any more, so its handle must stay alive until then.
  stopping_ = true;
  watch_.cancel();
  thread_.join();
}

Result<Running> run(const Context& ctx, SQLHDBC dbc, std::string_view sql) {
  if (auto end = ctx.err()) return fail(*end);
  SQLHANDLE h = SQL_NULL_HANDLE;
  if (auto ok = check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_HANDLE_DBC, dbc, ctx); !ok) return fail(ok.error());
  // Owned before anything can fail, so each return below frees the handle.
  Running running{StmtHandle(h), nullptr};
  if (auto deadline = ctx.deadline()) {
    auto left = std::chrono::ceil<std::chrono::seconds>(*deadline - Context::Clock::now()).count();
    // Rounded up and at least 1, since ODBC takes 0 as no limit: 2.3 s left gives 3, a deadline
    // already passed gives 1.
    SQLULEN seconds = SQLULEN(std::max<decltype(left)>(left, 1));
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
  }
  // Started before the statement runs, so that a long execution can be cancelled. It moves along
  // with the handle into Rows and covers the fetches as well.
  running.watch = std::make_unique<CancelWatch>(ctx, h);
  std::u16string text = toUtf16(sql);
  SQLRETURN rc = SQLExecDirectW(h, reinterpret_cast<SQLWCHAR*>(text.data()), SQLINTEGER(text.size()));
  if (rc == SQL_NO_DATA) return running;  // a statement that touched no rows
  if (auto ok = check(rc, SQL_HANDLE_STMT, h, ctx); !ok) return fail(ok.error());
  return running;
}

namespace {

Result<std::unique_ptr<Rows>> openRows(const Context& ctx, Running running, const OdbcOptions& options, bool& busy,
                                       const RealTypes& real) {
  // Rows owns the statement from here. If describe fails, its destructor frees the handle and
  // clears busy.
  auto rows = std::make_unique<Rows>(ctx, std::move(running), busy);
  if (auto ok = rows->describe(options, real); !ok) return fail(ok.error());
  return rows;
}

// A name as a catalogue search pattern: its wildcards escaped.
std::string searchPattern(std::string_view name) {
  std::string out;
  for (char c : name) {
    // Unescaped, the underscore in a_b would match any character, and the columns of a table axb
    // would come back too; a_b therefore becomes a\_b.
    if (c == '_' || c == '%' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

Result<RealTypes> catalogTypes(const Context& ctx, SQLHDBC dbc, std::string_view table) {
  SQLHANDLE h = SQL_NULL_HANDLE;
  if (auto ok = check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_HANDLE_DBC, dbc, ctx); !ok) return fail(ok.error());
  // The catalogue call does not go through run, so it gets its own watch here, started before the
  // call for the same reason.
  Running running{StmtHandle(h), std::make_unique<CancelWatch>(ctx, h)};
  // The schema that an unqualified name finds for Cabinet Vision's user, the database
  // owner; the catalogue lists every schema's table of that name.
  std::u16string schema = u"dbo";
  std::u16string pattern = toUtf16(searchPattern(table));
  SQLRETURN rc = SQLColumnsW(h, nullptr, 0, reinterpret_cast<SQLWCHAR*>(schema.data()), SQLSMALLINT(schema.size()),
                             reinterpret_cast<SQLWCHAR*>(pattern.data()), SQLSMALLINT(pattern.size()), nullptr, 0);
  if (auto ok = check(rc, SQL_HANDLE_STMT, h, ctx); !ok) return fail(ok.error());
  // A local flag will do: the row set is declared after it and is gone before this function
  // returns.
  bool busy = false;
  auto rows = openRows(ctx, std::move(running), OdbcOptions{.blockFetch = false}, busy, {});
  if (!rows) return fail(rows.error());
  RealTypes types;
  for (;;) {
    auto more = (*rows)->next();
    if (!more) return fail(more.error());
    if (!*more) return types;
    const auto& values = (*rows)->values();
    // Counted from 0, values 3 and 5 of an SQLColumns row are the column's name and its type's
    // name. A null in either place is not a string, so that row is passed over.
    const std::string* column = values.size() > 5 ? std::get_if<std::string>(&values[3]) : nullptr;
    const std::string* type = values.size() > 5 ? std::get_if<std::string>(&values[5]) : nullptr;
    // Lower case, because plan and the date parser compare with lower-case type names.
    if (column && type) types.emplace(*column, toLower(*type));
  }
}

Result<std::unique_ptr<SqlRows>> query(const Context& ctx, SQLHDBC dbc, std::string_view sql,
                                       const OdbcOptions& options, bool& busy, const RealTypes& real) {
  // busy is first raised by the Rows made below, so a statement that fails here leaves it as it
  // was.
  auto running = run(ctx, dbc, sql);
  if (!running) return fail(running.error());
  auto rows = openRows(ctx, std::move(*running), options, busy, real);
  if (!rows) return fail(rows.error());
  return std::unique_ptr<SqlRows>(std::move(*rows));
}

}  // namespace kl::sys::odbc
