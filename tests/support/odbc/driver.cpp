// A unixODBC driver that plays a SQL Server LocalDB instance from the fixture that
// KL_FAKE_CV names: it takes only integrated sign-in over a running instance's
// pipe, answers the catalogue queries, "use", "select *" and SQLColumns, reports SQL
// Server's own type codes and hands out rows one at a time or in blocks. It answers
// as the driver generation the fixture names: the keywords it takes, whether it
// encrypts by default, its messages, and for Windows' own driver the date and time
// types of SQL Server 2008 as text.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "convert.h"
#include "fixture.h"
#include "query.h"

namespace kl::fakesql {
namespace {

// One diagnostic record, as SQLGetDiagRec and SQLGetDiagField hand it out.
struct Diag {
  std::string state;
  int native = 0;
  std::string message;
};

// The common start of every handle. The entry points get handles as void pointers and cast them
// straight to Object, so Object must stay the first base, at the address of the whole. There is no
// virtual destructor, so SQLFreeHandle has to delete through the exact type.
struct Object {
  explicit Object(SQLSMALLINT k) : kind(k) {}
  // Compared with the type the caller passes, so that diagnostics are not read through the wrong
  // kind of handle.
  SQLSMALLINT kind;
  // Entry points that can fail clear this first and then append, so it describes the latest call
  // on the handle only.
  std::vector<Diag> diags;
};

struct Env : Object {
  Env() : Object(SQL_HANDLE_ENV) {}
};

// A driver generation that a Cabinet Vision PC may have, as it answers.
struct Generation {
  const char* name;  // as the fixture's "driver" names it; empty for the default
  const char* prefix;
  bool downLevel;      // SQL Server 2008's date and time types only as text
  bool knowsSecurity;  // takes Encrypt, TrustServerCertificate and ServerSPN
  bool encryptsByDefault;
  bool takesAnyKeyword;  // the default: every keyword
  const char* library;
  const char* version;
};

// The first entry is the default and is also what a connection uses before `connect` has chosen
// one, so it must stay first.
constexpr Generation kGenerations[] = {
    {"", "[Microsoft][ODBC Driver 18 for SQL Server]", false, true, true, true, "libkl_fake_sqlserver.so",
     "18.00.0000"},
    {"SQL Server", "[Microsoft][ODBC SQL Server Driver]", true, false, false, false, "SQLSRV32.DLL", "10.00.19041"},
    {"SQL Server Native Client 11.0", "[Microsoft][SQL Server Native Client 11.0]", false, true, false, false,
     "sqlncli11.dll", "2011.110.7001.00"},
    {"ODBC Driver 17 for SQL Server", "[Microsoft][ODBC Driver 17 for SQL Server]", false, true, false, false,
     "msodbcsql17.dll", "17.10.0006"},
    {"ODBC Driver 18 for SQL Server", "[Microsoft][ODBC Driver 18 for SQL Server]", false, true, true, false,
     "msodbcsql18.dll", "18.03.0003"},
};

// The match is exact, including case. Null means the fixture names an unknown generation, which
// `connect` turns into an error.
const Generation* generationNamed(const std::string& name) {
  for (const Generation& g : kGenerations) {
    if (name == g.name) return &g;
  }
  return nullptr;
}

struct Stmt;

// A connection. `generation` points into the static table and is never null; `session` is null
// until a connect succeeds, and that is how the other functions tell whether the connection is
// open.
struct Dbc : Object {
  Dbc() : Object(SQL_HANDLE_DBC) {}
  const Generation* generation = &kGenerations[0];
  std::unique_ptr<Session> session;
  SQLUINTEGER loginTimeout = 0;
  Stmt* busyWith = nullptr;  // the statement whose result set holds the connection
};

// Stands in for the descriptors the driver manager asks for; nothing uses them.
struct Desc : Object {
  Desc() : Object(SQL_HANDLE_DESC) {}
};

// What SQLBindCol was given for one column. The pointers belong to the application and are written
// on each later fetch, so they must stay valid until the column is unbound.
struct Binding {
  SQLSMALLINT cType = 0;
  SQLPOINTER buf = nullptr;
  SQLLEN bufLen = 0;
  SQLLEN* ind = nullptr;
};

// A statement with its result set, its bindings and its place in the rows. It keeps a plain
// pointer to its connection, which must therefore outlive it: even freeing a statement reads the
// connection.
struct Stmt : Object {
  explicit Stmt(Dbc* d) : Object(SQL_HANDLE_STMT), dbc(d) {}
  Dbc* dbc;
  // In the order of the attribute numbers, since getStmtAttr computes the index from them.
  Desc descs[4];
  // Shared, so the rows stay alive while the cursor reads them. Null when the last statement gave
  // no result set.
  std::shared_ptr<const Table> result;
  bool open = false;
  // With 5 rows and an array size of 2, the second fetch leaves `rowsetRow` at 2, `rowsetSize` at
  // 2 and `nextRow` at 4.
  size_t nextRow = 0;     // the first row of the next rowset
  size_t rowsetRow = 0;   // the first row of the current rowset
  size_t rowsetSize = 0;  // 0 before the first fetch
  std::map<SQLUSMALLINT, Binding> bindings;
  SQLULEN arraySize = 1;
  SQLULEN* rowsFetched = nullptr;
  SQLUSMALLINT* rowStatus = nullptr;
  SQLULEN bindType = SQL_BIND_BY_COLUMN;
  SQLLEN* bindOffset = nullptr;
  SQLULEN queryTimeout = 0;
  SQLUSMALLINT dataColumn = 0;  // SQLGetData's column and how far it got
  size_t dataOffset = 0;

  // Guards `canceled`, which SQLCancel sets from another thread while `execute` waits on `cv`. The
  // other fields are not locked and belong to the thread that uses the statement.
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
};

// Records the failure and returns SQL_ERROR, so a caller can report and leave in one statement. It
// appends, so one block fetch can collect errors from several rows.
SQLRETURN error(Object* h, std::string state, int native, std::string message) {
  h->diags.push_back({std::move(state), native, std::move(message)});
  return SQL_ERROR;
}

SQLRETURN error(Object* h, const SqlError& e) { return error(h, e.state, e.native, e.message); }

// `len` counts UTF-16 units, not bytes, and SQL_NTS means the text ends at a zero. A null pointer
// gives an empty string.
std::string narrow(const SQLWCHAR* text, SQLINTEGER len) {
  if (!text) return {};
  if (len == SQL_NTS) {
    len = 0;
    while (text[len]) ++len;
  }
  return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(len)));
}

// Copies text into a wide buffer of `bufChars` characters; gives the full length in characters.
bool putWide(const std::string& text, SQLWCHAR* buf, SQLLEN bufChars, SQLSMALLINT* outChars) {
  // Returns whether the text fitted whole. "master" into a buffer of 4 characters writes "mas" and
  // a zero, reports 6 and returns false, which callers can turn into SQL_SUCCESS_WITH_INFO.
  std::u16string wide = toUtf16(text);
  if (outChars) *outChars = static_cast<SQLSMALLINT>(wide.size());
  // Without a buffer only the length is given; that counts as whole just for an empty text.
  if (!buf || bufChars <= 0) return wide.empty();
  // One place is kept for the closing zero.
  size_t n = std::min(wide.size(), static_cast<size_t>(bufChars - 1));
  std::memcpy(buf, wide.data(), n * 2);
  buf[n] = 0;
  return n == wide.size();
}

// The same contract as putWide, counted in bytes. A cut may fall inside a multi-byte UTF-8
// character.
bool putNarrow(const std::string& text, SQLCHAR* buf, SQLLEN bufLen, SQLSMALLINT* outLen) {
  if (outLen) *outLen = static_cast<SQLSMALLINT>(text.size());
  if (!buf || bufLen <= 0) return text.empty();
  size_t n = std::min(text.size(), static_cast<size_t>(bufLen - 1));
  std::memcpy(buf, text.data(), n);
  buf[n] = 0;
  return n == text.size();
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// "Key=value;Key={va;lue}" with "}}" standing for "}" inside braces; keys in lower case.
std::map<std::string, std::string> parseConnectionString(const std::string& text) {
  // "Server=np:x;PWD={a}}b;c}" gives server "np:x" and pwd "a}b;c". When a key is repeated the
  // last value wins, and text without a further "=" ends the parse.
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t eq = text.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = lowered(std::string(trimSpace(std::string_view(text).substr(i, eq - i))));
    std::string value;
    i = eq + 1;
    if (i < text.size() && text[i] == '{') {
      for (++i; i < text.size(); ++i) {
        if (text[i] == '}') {
          // A doubled brace is one literal brace and the value goes on; a single one closes it.
          if (i + 1 < text.size() && text[i + 1] == '}') {
            value.push_back('}');
            ++i;
            continue;
          }
          ++i;
          break;
        }
        value.push_back(text[i]);
      }
      // Anything between the closing brace and the next semicolon is dropped.
      size_t semi = text.find(';', i);
      i = semi == std::string::npos ? text.size() : semi + 1;
    } else {
      // Without braces the value runs to the first semicolon, or to the end of the text.
      size_t semi = text.find(';', i);
      value = text.substr(i, semi == std::string::npos ? std::string::npos : semi - i);
      i = semi == std::string::npos ? text.size() : semi + 1;
    }
    // Values are trimmed too, even those that stood in braces.
    out[key] = std::string(trimSpace(value));
  }
  return out;
}

bool isYes(const std::string& v) {
  std::string l = lowered(v);
  return l == "yes" || l == "true" || l == "1";
}

bool isOneOf(const std::string& key, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (key == k) return true;
  }
  return false;
}

// Whether the generation knows a connection keyword (in lower case).
bool knows(const Generation& g, const std::string& key) {
  // The default generation skips the check, so a test that names no driver can pass any keyword.
  if (g.takesAnyKeyword) return true;
  if (isOneOf(key, {"driver", "dsn", "server", "address", "network", "database", "trusted_connection", "uid", "pwd",
                    "app", "wsid", "language", "autotranslate", "quotedid", "ansinpw", "regional"}))
    return true;
  // The older SQL Server driver does not know these, so a connection string that has them is
  // refused there.
  return g.knowsSecurity && isOneOf(key, {"encrypt", "trustservercertificate", "serverspn"});
}

// Checks in a fixed order: fixture, generation, keywords, pipe, encryption, sign-in. The first
// that fails decides the error a test sees. The session is created last, so a refused attempt
// creates none.
SQLRETURN connect(Dbc* dbc, const std::string& text) {
  auto loaded = loadFixture();
  if (auto* err = std::get_if<std::string>(&loaded)) return error(dbc, "08001", 0, "fake SQL Server: " + *err);
  auto fixture = std::get<std::shared_ptr<const Fixture>>(loaded);
  // Logged before the checks, so refused attempts appear in the log as well.
  appendLog(*fixture, "connect " + text);
  const Generation* generation = generationNamed(fixture->driver);
  if (!generation) return error(dbc, "08001", 0, "fake SQL Server: no driver generation " + fixture->driver);
  // Set before the remaining checks, so SQLGetInfo names this generation even after a refusal.
  dbc->generation = generation;
  const std::string prefix = generation->prefix;
  auto keys = parseConnectionString(text);
  // This has to come before the lookups below: `keys[...]` inserts a missing key with an empty
  // value, and the loop must see only what the caller wrote.
  for (const auto& [key, value] : keys) {
    if (!knows(*generation, key)) return error(dbc, "01S00", 0, prefix + "Invalid connection string attribute");
  }
  std::string server = keys["server"];
  bool running = false;
  // Only a server given as "np:" and a pipe name can match; any other form ends as not running.
  // Case is ignored, and an empty pipe name matches nothing, not even an instance whose own pipe
  // is empty.
  if (lowered(server.substr(0, 3)) == "np:") {
    std::string pipe = lowered(server.substr(3));
    for (const Instance& inst : fixture->instances) {
      if (lowered(inst.pipe) == pipe && !pipe.empty()) running = running || inst.running;
    }
  }
  // An unknown pipe and a stopped instance give the same error.
  if (!running) {
    return error(dbc, "08001", 2, prefix + "Named Pipes Provider: Could not open a connection to SQL Server [2]. ");
  }
  std::string encrypt = lowered(keys["encrypt"]);
  // An absent or empty Encrypt takes the generation's default. With no Encrypt, driver 18 encrypts
  // and so needs TrustServerCertificate, while driver 17 goes straight on to the sign-in check.
  bool encrypts = (encrypt.empty() && generation->encryptsByDefault) || encrypt == "yes" || encrypt == "mandatory" ||
                  encrypt == "strict" || encrypt == "true";
  if (encrypts && !isYes(keys["trustservercertificate"])) {
    return error(dbc, "08001", -2146893019,
                 prefix + "SSL Provider: The certificate chain was issued by an authority that is not trusted.");
  }
  // Integrated sign-in only. `contains` makes the mere presence of uid or pwd a refusal, even with
  // an empty value.
  if (!isYes(keys["trusted_connection"]) || keys.contains("uid") || keys.contains("pwd")) {
    return error(dbc, "28000", 18456, prefix + "[SQL Server]Login failed for user ''.");
  }
  dbc->session = std::make_unique<Session>(fixture);
  return SQL_SUCCESS;
}

std::string prefix(const Stmt* s) { return s->dbc->generation->prefix; }

// How the generation reports a column: a type newer than a down-level driver knows
// as text of the length SQL Server prints it with.
SqlType reported(const Dbc* dbc, const SqlType& type) {
  // Types the generation knows pass through unchanged. The others become nvarchar: date is 10
  // characters, time(7) is 8 + 8 = 16, datetime2(7) is 19 + 8 = 27 and datetimeoffset(7) is 19 + 8
  // + 7 = 34.
  if (!dbc->generation->downLevel || !newerThanDownLevel(type)) return type;
  // The decimal point adds one to the digits, but only when there are digits: time(0) stays at 8.
  std::uint64_t fraction = type.digits > 0 ? std::uint64_t(type.digits) + 1 : 0;
  std::uint64_t length = type.name == "date"   ? 10
                         : type.name == "time" ? 8 + fraction
                                               : 19 + fraction + (type.name == "datetimeoffset" ? 7 : 0);
  return {"nvarchar", SQL_WVARCHAR, length, 0};
}

// Drops the result set and frees the connection for other statements. It may be called when
// nothing is open. Bindings, array size and the other attributes survive, as a statement may be
// executed again with them.
void closeCursor(Stmt* s) {
  s->result.reset();
  s->open = false;
  s->nextRow = s->rowsetRow = s->rowsetSize = 0;
  s->dataColumn = 0;
  // Another statement may hold the connection, and its claim must stay.
  if (s->dbc->busyWith == s) s->dbc->busyWith = nullptr;
}

// Writes to the log only when connected and when the fixture asks for a trace.
void trace(Stmt* s, const std::string& line) {
  if (s->dbc->session && s->dbc->session->fixture().trace) appendLog(s->dbc->session->fixture(), line);
}

// Runs a statement and opens a cursor when it yields a table. The statement's own cursor is closed
// first, so running it again never finds the connection busy with itself.
SQLRETURN execute(Stmt* s, const std::string& sql) {
  closeCursor(s);
  Dbc* dbc = s->dbc;
  if (!dbc->session) return error(s, "08003", 0, "Connection not open");
  // One open result set per connection: a second statement is refused until the first closes its
  // cursor, even if all its rows were fetched.
  if (dbc->busyWith && dbc->busyWith != s) {
    return error(s, "HY000", 0, prefix(s) + "Connection is busy with results for another command");
  }
  trace(s, "execute " + sql);
  Outcome outcome = dbc->session->run(sql);
  // The fixture asked for a query that never ends by itself. Only a cancel or the statement's
  // timeout gets the caller out.
  if (std::holds_alternative<Hang>(outcome)) {
    std::unique_lock lock(s->mu);
    // As the wait's condition, this ignores spurious wake-ups and also sees a cancel that came
    // just before the wait began.
    auto done = [&] { return s->canceled; };
    if (s->queryTimeout > 0) {
      // False means the time ran out with no cancel.
      if (!s->cv.wait_for(lock, std::chrono::seconds(s->queryTimeout), done)) {
        return error(s, "HYT00", 0, prefix(s) + "Query timeout expired");
      }
    } else {
      s->cv.wait(lock, done);
    }
    // Used up here, so that the next hanging query waits again.
    s->canceled = false;
    return error(s, "HY008", 0, prefix(s) + "Operation canceled");
  }
  if (auto* e = std::get_if<SqlError>(&outcome)) return error(s, *e);
  {
    // The query has finished, so a cancel that came meanwhile is too late. Left set, it would end
    // the next hanging query at once.
    std::lock_guard lock(s->mu);
    s->canceled = false;
  }
  // Other outcomes leave the statement with no result set and the connection free, yet still
  // succeed.
  if (auto* t = std::get_if<std::shared_ptr<const Table>>(&outcome)) {
    s->result = *t;
    // Open even when the table has no rows; the first fetch then says SQL_NO_DATA.
    s->open = true;
    dbc->busyWith = s;
  }
  return SQL_SUCCESS;
}

// A value as the generation hands it out: a down-level driver has the newer date and
// time types as text only.
Put put(const Stmt* s, const Cell& cell, const SqlType& type, SQLSMALLINT cType, SQLPOINTER buf, SQLLEN bufLen,
        SQLLEN* ind, size_t& offset) {
  // A differing code means the column is reported as text, so only the two character C types are
  // allowed. The real type still goes to putCell, which formats the value.
  if (reported(s->dbc, type).code != type.code && cType != SQL_C_WCHAR && cType != SQL_C_CHAR) {
    return {SQL_ERROR, "07006",
            prefix(s) + "Restricted data type attribute violation: nvarchar to C type " + std::to_string(cType)};
  }
  return putCell(cell, type, cType, buf, bufLen, ind, offset);
}

template <class T>
T* at(SQLPOINTER base, size_t row, size_t stride, SQLLEN* offset) {
  // Null stays null whatever the offset, so an absent indicator is passed on as absent.
  if (!base) return nullptr;
  // The offset is read through its pointer at each fetch, so the application can move all its
  // buffers without binding again. Row 2 with stride 8 and offset 16 lands 32 bytes past the base.
  char* p = static_cast<char*>(base) + row * stride + (offset ? *offset : 0);
  return reinterpret_cast<T*>(p);
}

// Moves to the next rowset and fills the bound columns of each of its rows. With nothing bound it
// only moves, and SQLGetData then reads the row.
SQLRETURN fetch(Stmt* s) {
  if (!s->open || !s->result) return error(s, "24000", 0, "Invalid cursor state");
  const Table& t = *s->result;
  // The last block may be short: 5 rows with an array size of 2 come as 2, 2 and 1, and the next
  // fetch gets 0.
  size_t n = std::min<size_t>(s->arraySize, t.rows.size() - s->nextRow);
  s->rowsetRow = s->nextRow;
  s->rowsetSize = n;
  s->nextRow += n;
  // No data column has number 0, so the next SQLGetData starts its value from the beginning, even
  // for the column read last in the previous row.
  s->dataColumn = 0;
  trace(s, fmt::format("fetch {}", n));
  // Written before the end is reported, so the application reads 0 there and not the count of the
  // block before.
  if (s->rowsFetched) *s->rowsFetched = n;
  // Marks the unused tail of a short block, so the application does not take old buffer contents
  // for rows.
  for (size_t r = n; r < s->arraySize && s->rowStatus; ++r) s->rowStatus[r] = SQL_ROW_NOROW;
  if (n == 0) return SQL_NO_DATA;
  SQLRETURN rc = SQL_SUCCESS;
  for (size_t r = 0; r < n; ++r) {
    SQLUSMALLINT status = SQL_ROW_SUCCESS;
    for (const auto& [col, b] : s->bindings) {
      // Bindings outlive a result set, so some may lie beyond the columns of this one; they are
      // passed over.
      if (col == 0 || col > t.columns.size()) continue;
      // Column-wise, each column is an array of its own: fixed-length types step by their size
      // whatever `bufLen` says, the others by `bufLen`. Row-wise, every pointer steps by the size
      // of the application's row structure.
      size_t stride = s->bindType == SQL_BIND_BY_COLUMN
                          ? static_cast<size_t>(fixedSize(b.cType) ? fixedSize(b.cType) : b.bufLen)
                          : s->bindType;
      size_t indStride = s->bindType == SQL_BIND_BY_COLUMN ? sizeof(SQLLEN) : s->bindType;
      // Fresh for each cell, since a bound value is delivered once and a cut one is not continued.
      size_t offset = 0;
      Put done = put(s, t.rows[s->rowsetRow + r][col - 1], t.columns[col - 1].type, b.cType,
                     at<char>(b.buf, r, stride, s->bindOffset), b.bufLen,
                     at<SQLLEN>(b.ind, r, indStride, s->bindOffset), offset);
      // After an error the row's remaining columns are still filled, and a later warning does not
      // replace the error status.
      if (done.rc == SQL_ERROR) {
        status = SQL_ROW_ERROR;
        error(s, done.state, 0, done.message);
      } else if (done.rc == SQL_SUCCESS_WITH_INFO && status == SQL_ROW_SUCCESS) {
        status = SQL_ROW_SUCCESS_WITH_INFO;
        s->diags.push_back({done.state, 0, done.message});
      }
    }
    if (s->rowStatus) s->rowStatus[r] = status;
    // A rowset of one row fails as a whole. In a larger one the good rows must still be used, so
    // the call gives SQL_SUCCESS_WITH_INFO and the row status tells which failed.
    if (status == SQL_ROW_ERROR && n == 1) return SQL_ERROR;
    if (status != SQL_ROW_SUCCESS) rc = SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

// Answers the few items handled here. An unknown one gives SQL_ERROR without a record, and the two
// entry points add HY096 themselves.
SQLRETURN getInfo(const Generation& g, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* outLen,
                  bool wide) {
  std::string text;
  switch (type) {
    case SQL_DRIVER_ODBC_VER:
      text = "03.80";
      break;
    case SQL_DBMS_NAME:
      text = "Microsoft SQL Server";
      break;
    case SQL_DBMS_VER:
      text = "15.00.4153";
      break;
    case SQL_DRIVER_NAME:
      text = g.library;
      break;
    case SQL_DRIVER_VER:
      text = g.version;
      break;
    case SQL_GETDATA_EXTENSIONS:
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
    case SQL_MAX_CONCURRENT_ACTIVITIES:
    case SQL_TXN_CAPABLE: {
      // One concurrent activity agrees with the busy check in `execute`.
      SQLUINTEGER v = type == SQL_GETDATA_EXTENSIONS ? (SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER)
                      : type == SQL_MAX_CONCURRENT_ACTIVITIES || type == SQL_TXN_CAPABLE ? 1
                                                                                         : SQL_CB_PRESERVE;
      // ODBC defines this item as 32 bits and the others here as 16. Writing 4 bytes for those
      // would run past the caller's variable.
      if (type == SQL_GETDATA_EXTENSIONS) {
        if (value) std::memcpy(value, &v, sizeof v);
      } else {
        SQLUSMALLINT s = static_cast<SQLUSMALLINT>(v);
        if (value) std::memcpy(value, &s, sizeof s);
      }
      return SQL_SUCCESS;
    }
    default:
      return SQL_ERROR;
  }
  if (wide) {
    SQLSMALLINT chars = 0;
    // `bufLen` is in bytes and putWide counts characters, so it is halved here and the length
    // doubled again below.
    bool whole = putWide(text, static_cast<SQLWCHAR*>(value), bufLen / 2, &chars);
    if (outLen) *outLen = static_cast<SQLSMALLINT>(chars * 2);
    return whole ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  }
  return putNarrow(text, static_cast<SQLCHAR*>(value), bufLen, outLen) ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

SQLRETURN setStmtAttr(Stmt* s, SQLINTEGER attr, SQLPOINTER value) {
  // Integer attributes arrive in the pointer itself; pointer attributes are kept and written or
  // read at each fetch.
  auto n = reinterpret_cast<SQLULEN>(value);
  switch (attr) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
      // With an array size of 0 every fetch would look like the end of the data.
      if (n == 0) return error(s, "HY024", 0, "Invalid attribute value");
      s->arraySize = n;
      return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      s->rowsFetched = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR:
      s->rowStatus = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_TYPE:
      s->bindType = n;
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      s->bindOffset = static_cast<SQLLEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_QUERY_TIMEOUT:
      s->queryTimeout = n;
      return SQL_SUCCESS;
    // Attributes that this driver does not model are accepted, so that callers setting them are
    // not stopped.
    default:
      return SQL_SUCCESS;
  }
}

SQLRETURN getStmtAttr(Stmt* s, SQLINTEGER attr, SQLPOINTER value) {
  switch (attr) {
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC: {
      // The four attribute numbers follow each other, so the difference is an index from 0 to 3.
      // The descriptor belongs to the statement and goes with it.
      SQLHDESC d = &s->descs[attr - SQL_ATTR_APP_ROW_DESC];
      std::memcpy(value, &d, sizeof d);
      return SQL_SUCCESS;
    }
    case SQL_ATTR_ROW_ARRAY_SIZE:
      std::memcpy(value, &s->arraySize, sizeof s->arraySize);
      return SQL_SUCCESS;
    case SQL_ATTR_QUERY_TIMEOUT:
      std::memcpy(value, &s->queryTimeout, sizeof s->queryTimeout);
      return SQL_SUCCESS;
    default:
      // Reading is stricter than setting, as there is no value to give back.
      return error(s, "HY092", 0, "Invalid attribute/option identifier");
  }
}

// Finds a record for the diagnostic functions and lets `put` write it out in the caller's form.
// Records count from 1, and SQL_NO_DATA past the last one ends the caller's loop. The list is not
// cleared, so records can be read again.
template <class Fn>
SQLRETURN diagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, Fn put) {
  auto* h = static_cast<Object*>(handle);
  if (!h || h->kind != type) return SQL_INVALID_HANDLE;
  if (rec < 1 || static_cast<size_t>(rec) > h->diags.size()) return SQL_NO_DATA;
  return put(h->diags[rec - 1]);
}

}  // namespace
}  // namespace kl::fakesql

using namespace kl::fakesql;

extern "C" {

// The caller owns the new handle until SQLFreeHandle. A statement remembers the connection passed
// as `input`.
SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  switch (type) {
    case SQL_HANDLE_ENV:
      *output = new Env;
      return SQL_SUCCESS;
    case SQL_HANDLE_DBC:
      *output = new Dbc;
      return SQL_SUCCESS;
    case SQL_HANDLE_STMT:
      *output = new Stmt(static_cast<Dbc*>(input));
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}

SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  switch (type) {
    case SQL_HANDLE_ENV:
      delete static_cast<Env*>(handle);
      return SQL_SUCCESS;
    case SQL_HANDLE_DBC:
      delete static_cast<Dbc*>(handle);
      return SQL_SUCCESS;
    case SQL_HANDLE_STMT: {
      auto* s = static_cast<Stmt*>(handle);
      // Takes the statement off its connection, whose `busyWith` would otherwise point at freed
      // memory.
      closeCursor(s);
      delete s;
      return SQL_SUCCESS;
    }
    default:
      return SQL_ERROR;
  }
}

SQLRETURN SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }

SQLRETURN SQLGetEnvAttr(SQLHENV, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER*) {
  if (attr != SQL_ATTR_ODBC_VERSION) return SQL_ERROR;
  // The same answer whatever version the application set, as SQLSetEnvAttr keeps nothing.
  SQLINTEGER v = SQL_OV_ODBC3_80;
  std::memcpy(value, &v, sizeof v);
  return SQL_SUCCESS;
}

SQLRETURN SQLSetConnectAttrW(SQLHDBC hdbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  auto* dbc = static_cast<Dbc*>(hdbc);
  dbc->diags.clear();
  // The number travels in the pointer. It is only kept to be read back; `connect` does not wait on
  // it.
  if (attr == SQL_ATTR_LOGIN_TIMEOUT) dbc->loginTimeout = static_cast<SQLUINTEGER>(reinterpret_cast<SQLULEN>(value));
  return SQL_SUCCESS;
}

// The attributes handled are numbers, not text, so the narrow form can share the wide one.
SQLRETURN SQLSetConnectAttr(SQLHDBC hdbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
  return SQLSetConnectAttrW(hdbc, attr, value, len);
}

SQLRETURN SQLGetConnectAttrW(SQLHDBC hdbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER*) {
  auto* dbc = static_cast<Dbc*>(hdbc);
  dbc->diags.clear();
  SQLUINTEGER v = 0;
  switch (attr) {
    case SQL_ATTR_LOGIN_TIMEOUT:
      v = dbc->loginTimeout;
      break;
    case SQL_ATTR_CONNECTION_DEAD:
      // Judged by the session alone, so it is dead before a connect and after SQLDisconnect.
      v = dbc->session ? SQL_CD_FALSE : SQL_CD_TRUE;
      break;
    case SQL_ATTR_AUTOCOMMIT:
      v = SQL_AUTOCOMMIT_ON;
      break;
    default:
      return error(dbc, "HY092", 0, "Invalid attribute/option identifier");
  }
  std::memcpy(value, &v, sizeof v);
  return SQL_SUCCESS;
}

SQLRETURN SQLGetConnectAttr(SQLHDBC hdbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len, SQLINTEGER* out) {
  return SQLGetConnectAttrW(hdbc, attr, value, len, out);
}

SQLRETURN SQLDriverConnectW(SQLHDBC hdbc, SQLHWND, SQLWCHAR* in, SQLSMALLINT inLen, SQLWCHAR* out, SQLSMALLINT outMax,
                            SQLSMALLINT* outLen, SQLUSMALLINT) {
  auto* dbc = static_cast<Dbc*>(hdbc);
  dbc->diags.clear();
  std::string text = narrow(in, inLen);
  SQLRETURN rc = connect(dbc, text);
  // Nothing is prompted for or filled in, so the completed string is the one that came in.
  if (rc == SQL_SUCCESS) putWide(text, out, outMax, outLen);
  return rc;
}

SQLRETURN SQLDisconnect(SQLHDBC hdbc) {
  auto* dbc = static_cast<Dbc*>(hdbc);
  dbc->diags.clear();
  // Statements stay allocated; running one now gives 08003.
  dbc->session.reset();
  return SQL_SUCCESS;
}

SQLRETURN SQLGetInfoW(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* outLen) {
  auto* dbc = static_cast<Dbc*>(hdbc);
  dbc->diags.clear();
  SQLRETURN rc = getInfo(*dbc->generation, type, value, bufLen, outLen, true);
  if (rc == SQL_ERROR) return error(dbc, "HY096", 0, "Information type out of range");
  return rc;
}

SQLRETURN SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* outLen) {
  auto* dbc = static_cast<Dbc*>(hdbc);
  dbc->diags.clear();
  SQLRETURN rc = getInfo(*dbc->generation, type, value, bufLen, outLen, false);
  if (rc == SQL_ERROR) return error(dbc, "HY096", 0, "Information type out of range");
  return rc;
}

// There is nothing to commit or roll back, as the connection always reports autocommit.
SQLRETURN SQLEndTran(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) { return SQL_SUCCESS; }

SQLRETURN SQLSetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  auto* s = static_cast<Stmt*>(hstmt);
  s->diags.clear();
  return setStmtAttr(s, attr, value);
}

SQLRETURN SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
  return SQLSetStmtAttrW(hstmt, attr, value, len);
}

SQLRETURN SQLGetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER*) {
  auto* s = static_cast<Stmt*>(hstmt);
  s->diags.clear();
  return getStmtAttr(s, attr, value);
}

SQLRETURN SQLGetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len, SQLINTEGER* out) {
  return SQLGetStmtAttrW(hstmt, attr, value, len, out);
}

SQLRETURN SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR* text, SQLINTEGER len) {
  auto* s = static_cast<Stmt*>(hstmt);
  s->diags.clear();
  return execute(s, narrow(text, len));
}

// Meant to be called from another thread while `execute` waits. It leaves the diagnostics alone,
// since the waiting thread may be using them.
SQLRETURN SQLCancel(SQLHSTMT hstmt) {
  auto* s = static_cast<Stmt*>(hstmt);
  {
    // Set under the lock, so the waiting thread cannot miss it between testing the flag and going
    // to sleep.
    std::lock_guard lock(s->mu);
    s->canceled = true;
  }
  s->cv.notify_all();
  return SQL_SUCCESS;
}

// The catalogue's columns of a table of the current database, all in the dbo schema;
// the type name is SQL Server's own whatever the generation reports for the column.
SQLRETURN SQLColumnsW(SQLHSTMT hstmt, SQLWCHAR*, SQLSMALLINT, SQLWCHAR* schema, SQLSMALLINT schemaLen, SQLWCHAR* table,
                      SQLSMALLINT tableLen, SQLWCHAR*, SQLSMALLINT) {
  auto* s = static_cast<Stmt*>(hstmt);
  s->diags.clear();
  closeCursor(s);
  if (!s->dbc->session) return error(s, "08003", 0, "Connection not open");
  // Removes the search-pattern escapes: "CV\_Jobs" becomes "CV_Jobs". A backslash at the very end
  // stays. Wildcards are not expanded, so the name must be that of a single table.
  std::string pattern = narrow(table, tableLen), name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    name.push_back(pattern[i]);
  }
  trace(s, "columns " + name);
  // Lets a fixture play a login that may not read the catalogue for certain tables.
  const auto& refused = s->dbc->session->fixture().refusedCatalogues;
  if (std::find(refused.begin(), refused.end(), name) != refused.end()) {
    return error(s, "42000", 229, prefix(s) + "[SQL Server]The SELECT permission was denied on the object 'columns'");
  }
  auto catalog = std::make_shared<Table>();
  // The order of these columns must match the order of the cells pushed below, since rows are read
  // by position.
  for (const char* column : {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME"}) {
    catalog->columns.push_back({column, *typeNamed("nvarchar(128)")});
  }
  catalog->columns.push_back({"DATA_TYPE", *typeNamed("smallint")});
  catalog->columns.push_back({"TYPE_NAME", *typeNamed("nvarchar(128)")});
  catalog->columns.push_back({"COLUMN_SIZE", *typeNamed("int")});
  // A null schema means no filter; any other name than dbo finds nothing.
  bool dbo = schema == nullptr || narrow(schema, schemaLen) == "dbo";
  // An unknown table is no error: the result is open but has no rows.
  if (auto found = dbo ? s->dbc->session->table(name) : nullptr) {
    for (const Column& c : found->columns) {
      // The code and size come from the reported type, the name from the real one. On the
      // down-level driver a date column gives the nvarchar code and size 10, but the name "date".
      SqlType type = reported(s->dbc, c.type);
      catalog->rows.push_back({Cell{std::string("master")}, Cell{std::string("dbo")}, Cell{found->name}, Cell{c.name},
                               Cell{std::int64_t{type.code}}, Cell{c.type.name},
                               Cell{static_cast<std::int64_t>(type.size)}});
    }
  }
  s->result = std::move(catalog);
  s->open = true;
  // The catalogue result holds the connection like a query's does, until its cursor is closed.
  s->dbc->busyWith = s;
  return SQL_SUCCESS;
}

SQLRETURN SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* count) {
  auto* s = static_cast<Stmt*>(hstmt);
  // 0 columns tells the application that the statement gave no result set, unlike a table without
  // rows.
  s->diags.clear();
  *count = s->result ? static_cast<SQLSMALLINT>(s->result->columns.size()) : 0;
  return SQL_SUCCESS;
}

SQLRETURN SQLRowCount(SQLHSTMT hstmt, SQLLEN* count) {
  // -1 is ODBC's answer for a count that is not known.
  static_cast<Stmt*>(hstmt)->diags.clear();
  *count = -1;
  return SQL_SUCCESS;
}

SQLRETURN SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT col, SQLWCHAR* name, SQLSMALLINT nameMax, SQLSMALLINT* nameLen,
                          SQLSMALLINT* dataType, SQLULEN* columnSize, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  auto* s = static_cast<Stmt*>(hstmt);
  s->diags.clear();
  // Columns count from 1; 0, the bookmark column, is refused.
  if (!s->result || col < 1 || col > s->result->columns.size()) {
    return error(s, "07009", 0, "Invalid descriptor index");
  }
  const Column& c = s->result->columns[col - 1];
  SqlType type = reported(s->dbc, c.type);
  // A cut name still fills in everything else; only the return code shows it.
  bool whole = putWide(c.name, name, nameMax, nameLen);
  if (dataType) *dataType = type.code;
  if (columnSize) *columnSize = type.size;
  if (digits) *digits = type.digits;
  if (nullable) *nullable = SQL_NULLABLE;
  return whole ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

SQLRETURN SQLColAttributeW(SQLHSTMT hstmt, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT textMax,
                           SQLSMALLINT* textLen, SQLLEN* number) {
  auto* s = static_cast<Stmt*>(hstmt);
  s->diags.clear();
  // Asked of the result as a whole, so it is answered before the column number is checked, and
  // even without a result.
  if (field == SQL_DESC_COUNT) {
    if (number) *number = s->result ? static_cast<SQLLEN>(s->result->columns.size()) : 0;
    return SQL_SUCCESS;
  }
  if (!s->result || col < 1 || col > s->result->columns.size()) {
    return error(s, "07009", 0, "Invalid descriptor index");
  }
  const Column& c = s->result->columns[col - 1];
  SqlType type = reported(s->dbc, c.type);
  // Buffer size and reported length are in bytes here, while putWide works in characters.
  auto putText = [&](const std::string& value) {
    SQLSMALLINT chars = 0;
    putWide(value, static_cast<SQLWCHAR*>(text), textMax / 2, &chars);
    if (textLen) *textLen = static_cast<SQLSMALLINT>(chars * 2);
    return SQL_SUCCESS;
  };
  switch (field) {
    case SQL_DESC_NAME:
    case SQL_DESC_LABEL:
      return putText(c.name);
    case SQL_DESC_TYPE_NAME:
      return putText(type.name);
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_TABLE_NAME:
      // SQL Server names no tables for a plain result set (only in browse mode).
      return putText("");
    case SQL_DESC_TYPE:
    case SQL_DESC_CONCISE_TYPE:
      if (number) *number = type.code;
      return SQL_SUCCESS;
    case SQL_DESC_LENGTH:
    case SQL_DESC_DISPLAY_SIZE:
      if (number) *number = static_cast<SQLLEN>(type.size);
      return SQL_SUCCESS;
    case SQL_DESC_NULLABLE:
      if (number) *number = SQL_NULLABLE;
      return SQL_SUCCESS;
    default:
      if (number) *number = 0;
      return SQL_SUCCESS;
  }
}

SQLRETURN SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER buf, SQLLEN bufLen, SQLLEN* ind) {
  auto* s = static_cast<Stmt*>(hstmt);
  s->diags.clear();
  // A null buffer unbinds the column. Binding a column again replaces what was there.
  if (!buf) {
    s->bindings.erase(col);
  } else {
    s->bindings[col] = {cType, buf, bufLen, ind};
  }
  return SQL_SUCCESS;
}

SQLRETURN SQLFetch(SQLHSTMT hstmt) {
  auto* s = static_cast<Stmt*>(hstmt);
  s->diags.clear();
  return fetch(s);
}

SQLRETURN SQLFetchScroll(SQLHSTMT hstmt, SQLSMALLINT orientation, SQLLEN) {
  auto* s = static_cast<Stmt*>(hstmt);
  s->diags.clear();
  // The cursor only goes forward.
  if (orientation != SQL_FETCH_NEXT) return error(s, "HY106", 0, "Fetch type out of range");
  return fetch(s);
}

SQLRETURN SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER buf, SQLLEN bufLen, SQLLEN* ind) {
  auto* s = static_cast<Stmt*>(hstmt);
  s->diags.clear();
  // `rowsetSize` is 0 both before the first fetch and after the last row, so neither has a row to
  // read.
  if (!s->open || !s->result || s->rowsetSize == 0) return error(s, "24000", 0, "Invalid cursor state");
  // With several rows in the rowset there is no saying which one is meant, so this works with
  // single-row blocks only.
  if (s->rowsetSize > 1) return error(s, "HY109", 0, "Invalid cursor position");
  if (col < 1 || col > s->result->columns.size()) return error(s, "07009", 0, "Invalid descriptor index");
  // Asking for the same column again continues where the last call stopped. Another column starts
  // anew, so reading 2, 3 and then 2 gives column 2 from its beginning.
  if (col != s->dataColumn) {
    s->dataColumn = col;
    s->dataOffset = 0;
  }
  trace(s, fmt::format("getdata {}", col));
  Put done = put(s, s->result->rows[s->rowsetRow][col - 1], s->result->columns[col - 1].type, cType, buf, bufLen, ind,
                 s->dataOffset);
  if (done.state) s->diags.push_back({done.state, 0, done.message});
  return done.rc;
}

SQLRETURN SQLMoreResults(SQLHSTMT hstmt) {
  auto* s = static_cast<Stmt*>(hstmt);
  s->diags.clear();
  // A statement has one result set at most, so moving on discards it and frees the connection.
  closeCursor(s);
  return SQL_NO_DATA;
}

SQLRETURN SQLCloseCursor(SQLHSTMT hstmt) {
  auto* s = static_cast<Stmt*>(hstmt);
  s->diags.clear();
  // Here closing without an open cursor is an error; SQLFreeStmt with SQL_CLOSE accepts it.
  if (!s->open) return error(s, "24000", 0, "Invalid cursor state");
  closeCursor(s);
  return SQL_SUCCESS;
}

SQLRETURN SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option) {
  auto* s = static_cast<Stmt*>(hstmt);
  s->diags.clear();
  switch (option) {
    case SQL_CLOSE:
      closeCursor(s);
      return SQL_SUCCESS;
    case SQL_UNBIND:
      s->bindings.clear();
      return SQL_SUCCESS;
    case SQL_DROP:
      // This deletes the statement, so nothing may use `s` afterwards.
      return SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    default:
      return SQL_SUCCESS;
  }
}

SQLRETURN SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLWCHAR* state, SQLINTEGER* native,
                         SQLWCHAR* message, SQLSMALLINT messageMax, SQLSMALLINT* messageLen) {
  return diagRec(type, handle, rec, [&](const Diag& d) {
    // Room for the five characters of an SQLSTATE and the closing zero.
    if (state) putWide(d.state, state, 6, nullptr);
    if (native) *native = d.native;
    return putWide(d.message, message, messageMax, messageLen) ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  });
}

SQLRETURN SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLCHAR* state, SQLINTEGER* native,
                        SQLCHAR* message, SQLSMALLINT messageMax, SQLSMALLINT* messageLen) {
  return diagRec(type, handle, rec, [&](const Diag& d) {
    if (state) putNarrow(d.state, state, 6, nullptr);
    if (native) *native = d.native;
    return putNarrow(d.message, message, messageMax, messageLen) ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  });
}

SQLRETURN SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                           SQLSMALLINT bufLen, SQLSMALLINT* outLen) {
  auto* h = static_cast<Object*>(handle);
  if (!h || h->kind != type) return SQL_INVALID_HANDLE;
  // Record 0 is the header, and the number of records is the only header field answered.
  if (rec == 0) {
    if (field == SQL_DIAG_NUMBER) {
      SQLINTEGER n = static_cast<SQLINTEGER>(h->diags.size());
      std::memcpy(value, &n, sizeof n);
      return SQL_SUCCESS;
    }
    return SQL_ERROR;
  }
  return diagRec(type, handle, rec, [&](const Diag& d) -> SQLRETURN {
    SQLSMALLINT chars = 0;
    switch (field) {
      case SQL_DIAG_SQLSTATE:
        putWide(d.state, static_cast<SQLWCHAR*>(value), bufLen / 2, &chars);
        break;
      case SQL_DIAG_MESSAGE_TEXT:
        putWide(d.message, static_cast<SQLWCHAR*>(value), bufLen / 2, &chars);
        break;
      case SQL_DIAG_NATIVE: {
        SQLINTEGER n = d.native;
        std::memcpy(value, &n, sizeof n);
        // Leaves early because a number has a fixed size and no text length to report.
        return SQL_SUCCESS;
      }
      default:
        return SQL_ERROR;
    }
    if (outLen) *outLen = static_cast<SQLSMALLINT>(chars * 2);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                          SQLSMALLINT bufLen, SQLSMALLINT* outLen) {
  auto* h = static_cast<Object*>(handle);
  if (!h || h->kind != type) return SQL_INVALID_HANDLE;
  // The header field is a number, the same in both forms, so the wide function answers it.
  if (rec == 0) return SQLGetDiagFieldW(type, handle, rec, field, value, bufLen, outLen);
  return diagRec(type, handle, rec, [&](const Diag& d) -> SQLRETURN {
    switch (field) {
      case SQL_DIAG_SQLSTATE:
        putNarrow(d.state, static_cast<SQLCHAR*>(value), bufLen, outLen);
        return SQL_SUCCESS;
      case SQL_DIAG_MESSAGE_TEXT:
        putNarrow(d.message, static_cast<SQLCHAR*>(value), bufLen, outLen);
        return SQL_SUCCESS;
      case SQL_DIAG_NATIVE: {
        SQLINTEGER n = d.native;
        std::memcpy(value, &n, sizeof n);
        return SQL_SUCCESS;
      }
      default:
        return SQL_ERROR;
    }
  });
}

}  // extern "C"
