/*
 * Opens SQL Server databases over ODBC with integrated sign-in. Client::open makes an environment
 * handle, lists the installed drivers, picks one and passes all of it to a Database, which
 * connects when it is first asked for work. The Database and the Connection it lends out share one
 * connection handle, and the flags busy_ and taken_ turn away work that would overlap on it.
 * Result sets and lent connections refer back to members of the object that made them, so they
 * must be destroyed before it.
 */
#include <algorithm>
#include <array>
#include <chrono>

#include "base/text.h"
#include "sys/odbc/api.h"
#include "sys/odbc/diag.h"
#include "sys/odbc/odbc.h"
#include "sys/odbc/statement.h"

namespace kl::sys {
namespace {

using namespace odbc;

// Newest first.
constexpr std::array kSqlServerDrivers = {
    "ODBC Driver 18 for SQL Server",
    "ODBC Driver 17 for SQL Server",
    "ODBC Driver 13 for SQL Server",
    "SQL Server Native Client 11.0",
    "SQL Server",
};

// A closing brace would end the value early, so one inside it is doubled: a}b becomes {a}}b}. An
// opening brace needs no such care.
std::string braced(std::string_view value) {
  std::string out = "{";
  for (char c : value) {
    out.push_back(c);
    if (c == '}') out.push_back('}');
  }
  out.push_back('}');
  return out;
}

// SQLDriversW keeps its place in the environment handle: the first call asks for the first entry,
// later calls for the next, until SQL_NO_DATA ends the list.
Result<std::vector<std::string>> installedDrivers(SQLHENV env) {
  std::vector<std::string> names;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLWCHAR name[512], attrs[2048];
    SQLSMALLINT nameLen = 0, attrsLen = 0;
    SQLRETURN rc = SQLDriversW(env, direction, name, SQLSMALLINT(std::size(name)), &nameLen, attrs,
                               SQLSMALLINT(std::size(attrs)), &attrsLen);
    if (rc == SQL_NO_DATA) return names;
    if (!SQL_SUCCEEDED(rc)) return fail(diagError(SQL_HANDLE_ENV, env));
    // The reported length is that of the full name even when the name was cut to fit, so it is
    // held between 0 and 511, the buffer's 512 characters less the terminator.
    names.push_back(toUtf8(wideView(name, std::min<size_t>(size_t(std::max<SQLSMALLINT>(nameLen, 0)), 511))));
    direction = SQL_FETCH_NEXT;
  }
}

// The Database's connection lent out for a run of statements. It borrows the handle and marks it
// taken while it lives. Its own busy_ is set by an open result set and cleared when that is
// destroyed, so statements go one after the other.
class Connection final : public SqlConnection {
 public:
  Connection(SQLHDBC dbc, const OdbcOptions& options, bool downLevel, bool& taken)
      : dbc_(dbc), options_(options), downLevel_(downLevel), taken_(taken) {
    taken_ = true;
  }
  // Destroying this object only hands the handle back; the ODBC connection stays open for the
  // Database's next query.
  ~Connection() override { taken_ = false; }

  Result<> exec(const Context& ctx, std::string_view statement) override {
    if (busy_) return fail("the connection is still reading the results of another query");
    auto running = run(ctx, dbc_, statement);
    // The statement handle in `running` is freed on return, so any rows the statement produced are
    // dropped and the connection is ready for the next one.
    if (!running) return fail(running.error());
    return {};
  }

  Result<std::unique_ptr<SqlRows>> query(const Context& ctx, std::string_view sql) override {
    if (busy_) return fail("the connection is still reading the results of another query");
    // busy_ goes by reference: the row set raises it and lowers it again when destroyed. The empty
    // map means that no column gets a type other than the driver's.
    return odbc::query(ctx, dbc_, sql, options_, busy_, {});
  }

  Result<std::unique_ptr<SqlRows>> queryTable(const Context& ctx, std::string_view sql,
                                              std::string_view table) override {
    if (busy_) return fail("the connection is still reading the results of another query");
    odbc::RealTypes real;
    // Asked before the query: the connection answers one statement at a time. Without
    // the catalogue the values stay as the driver gives them.
    if (downLevel_) {
      if (auto types = odbc::catalogTypes(ctx, dbc_, table)) real = std::move(*types);
    }
    return odbc::query(ctx, dbc_, sql, options_, busy_, real);
  }

 private:
  SQLHDBC dbc_;
  const OdbcOptions& options_;
  bool downLevel_;
  bool& taken_;
  bool busy_ = false;
};

class Database final : public SqlDatabase {
 public:
  Database(EnvHandle env, std::string driver, std::string connection, std::chrono::seconds loginTimeout,
           OdbcOptions options)
      : env_(std::move(env)),
        driver_(std::move(driver)),
        downLevel_(isDownLevelDriver(driver_)),
        connection_(std::move(connection)),
        loginTimeout_(loginTimeout),
        options_(options) {}
  ~Database() override {
    // ODBC does not free a connection handle that is still connected, so the disconnect comes
    // before the members free their handles.
    if (connected_) SQLDisconnect(dbc_.get());
  }

  Result<> ping(const Context& ctx) override {
    // The first ping also makes the connection. The row set lives until the return, which leaves
    // the handle free for the next call.
    auto rows = query(ctx, "select 1");
    if (!rows) return fail(rows.error());
    auto row = (*rows)->next();
    if (!row) return fail(row.error());
    if (!*row) return fail("the server gave no answer to a test query");
    return {};
  }

  Result<std::unique_ptr<SqlRows>> query(const Context& ctx, std::string_view sql) override {
    if (auto ok = ready(ctx); !ok) return fail(ok.error());
    return odbc::query(ctx, dbc_.get(), sql, options_, busy_, {});
  }

  Result<std::unique_ptr<SqlConnection>> connection(const Context& ctx) override {
    if (auto ok = ready(ctx); !ok) return fail(ok.error());
    // The Connection's constructor sets taken_, so from here until it is destroyed both query and
    // a second call of this method fail in ready.
    return std::make_unique<Connection>(dbc_.get(), options_, downLevel_, taken_);
  }

  const std::string& driver() const override { return driver_; }

 private:
  // The one connection, made on first use, when nothing else holds it.
  Result<> ready(const Context& ctx) {
    // Asked before connected_, because an open connection is just as unusable while a result set
    // or a lent Connection holds it.
    if (busy_ || taken_) return fail("the database handle's one connection is in use");
    if (connected_) return {};
    if (auto end = ctx.err()) return fail(*end);
    SQLHANDLE h = SQL_NULL_HANDLE;
    if (auto ok = check(SQLAllocHandle(SQL_HANDLE_DBC, env_.get(), &h), SQL_HANDLE_ENV, env_.get(), ctx); !ok)
      return ok;
    // Owned from here on, before the connection attempt, so that no failure below can leak the
    // handle.
    dbc_.reset(h);
    auto timeout = loginTimeout_;
    if (auto deadline = ctx.deadline()) {
      // Rounded up to whole seconds, the unit ODBC takes: with a login limit of 15 s and 3.2 s
      // left before the deadline, the timeout is 4 s.
      timeout = std::min(timeout, std::chrono::ceil<std::chrono::seconds>(*deadline - Context::Clock::now()));
    }
    // At least 1, because ODBC takes 0 as no limit; a deadline that has just passed would
    // otherwise wait without end.
    SQLULEN seconds = SQLULEN(std::max<std::chrono::seconds::rep>(timeout.count(), 1));
    // The limit governs the connection attempt, so it has to be set before it. The number itself
    // travels in the pointer argument.
    SQLSetConnectAttrW(h, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    std::u16string text = toUtf16(connection_);
    // SQL_DRIVER_NOPROMPT makes the driver fail instead of opening a dialog when the string does
    // not suffice.
    SQLRETURN rc = SQLDriverConnectW(h, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQLSMALLINT(text.size()),
                                     nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (auto ok = check(rc, SQL_HANDLE_DBC, h, ctx); !ok) {
      // Freed only after check has read the driver's messages from the handle. With connected_
      // still false, the next call starts over with a new one.
      dbc_.reset();
      return ok;
    }
    connected_ = true;
    return {};
  }

  // Declared before dbc_, so it is destroyed after it: an environment cannot be freed while a
  // connection handle made from it exists.
  EnvHandle env_;
  DbcHandle dbc_;
  // Declared before downLevel_, which the constructor works out from it; members are initialised
  // in the order of declaration.
  std::string driver_;
  bool downLevel_;
  std::string connection_;
  std::chrono::seconds loginTimeout_;
  OdbcOptions options_;
  bool connected_ = false;
  bool busy_ = false;   // a result set of the handle's own is open
  bool taken_ = false;  // the dedicated connection is out
};

class Client final : public SqlClient {
 public:
  explicit Client(OdbcOptions options) : options_(options) {}

  Result<std::unique_ptr<SqlDatabase>> open(const Context&, const SqlTarget& target) override {
    if (target.pipe.empty()) return fail("no named pipe to connect to");
    SQLHANDLE h = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
      return fail("the ODBC driver manager could not be started");
    }
    // Owned at once, so each early return below frees the environment; on success it moves into
    // the Database.
    EnvHandle env(h);
    // 3.80: the driver manager takes SQL Server's own C types (time, datetimeoffset) only from such programs.
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(kOdbcVersion380), 0))) {
      return fail(diagError(SQL_HANDLE_ENV, h));
    }
    auto installed = installedDrivers(h);
    if (!installed) return fail(installed.error());
    auto driver = chooseSqlServerDriver(*installed);
    if (!driver) {
      return fail(Error("No ODBC driver for SQL Server is installed on this PC. Install Microsoft ODBC Driver 18 for "
                        "SQL Server (or 17), then push again.")
                      .withPayload(SqlNoDriver{}));
    }
    // Built while the driver's name is still in place; the next statement moves it out.
    std::string connection = sqlServerConnectionString(*driver, target);
    return std::make_unique<Database>(std::move(env), std::move(*driver), std::move(connection), target.loginTimeout,
                                      options_);
  }

 private:
  OdbcOptions options_;
};

}  // namespace

// The outer loop runs over the known drivers, so their order decides and not that of the installed
// list: with 17 listed before 18, 18 is chosen. The result is the name as installed, in its own
// letter case.
std::optional<std::string> chooseSqlServerDriver(const std::vector<std::string>& installed) {
  for (const char* name : kSqlServerDrivers) {
    for (const std::string& have : installed) {
      if (equalFold(have, name)) return have;
    }
  }
  return std::nullopt;
}

// The whole name is compared, without regard to case, so "ODBC Driver 17 for SQL Server" does not
// count.
bool isDownLevelDriver(std::string_view driver) { return equalFold(driver, "SQL Server"); }

std::string sqlServerConnectionString(const std::string& driver, const SqlTarget& target) {
  // The np: prefix makes the driver use named pipes rather than choose a protocol itself. It goes
  // inside the braces, as part of the Server value.
  std::string s = "Driver=" + braced(driver) + ";Server=" + braced("np:" + target.pipe) + ";Trusted_Connection=Yes";
  // Windows' own driver predates these keywords and refuses them; it never encrypts.
  if (!isDownLevelDriver(driver)) {
    // LocalDB has only a self-signed certificate; Driver 18 encrypts by default and
    // would refuse it, and the pipe never leaves the PC.
    s += ";Encrypt=No;TrustServerCertificate=Yes";
    if (!target.serverSpn.empty()) s += ";ServerSPN=" + braced(target.serverSpn);
  }
  if (!target.appName.empty()) s += ";APP=" + braced(target.appName);
  return s;
}

std::unique_ptr<SqlClient> odbcClient(OdbcOptions options) { return std::make_unique<Client>(options); }

}  // namespace kl::sys
