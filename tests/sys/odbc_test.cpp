#include "sys/odbc/odbc.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/env.h"
#include "support/odbc/fake_cv_fixture.h"
#include "support/result.h"
#include "sys/odbc/date_text.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

namespace kl::sys {
namespace {

using nlohmann::json;
using test::FakeCvFixture;

// Shared by target() and instances(), so by default the client asks for the very pipe the fake
// instance listens on. A test of a refused connection changes one side only.
constexpr const char* kPipe = R"(\\.\pipe\LOCALDB#3F2A1B0C\tsql\query)";

SqlTarget target(std::string pipe = kPipe) {
  return {.pipe = std::move(pipe), .serverSpn = "MSSQLSvc/localhost", .appName = "Kerfloom Push"};
}

json instances(bool running = true) { return {{"MSSQLLocalDB", {{"running", running}, {"pipe", kPipe}}}}; }

// `columns` is an object of name to type. nlohmann::json keeps object keys sorted, so the columns
// come out in alphabetical order however they are written, and the values of each row must follow
// that order.
json table(std::string name, json columns, json rows) {
  json cols = json::array();
  for (auto& [n, t] : columns.items()) cols.push_back({{"name", n}, {"type", t}});
  return {{"name", std::move(name)}, {"columns", cols}, {"rows", std::move(rows)}};
}

// Everything a query gives: the columns, then every row.
struct Read {
  std::vector<SqlColumn> columns;
  std::vector<std::vector<SqlValue>> rows;
};

// Takes the query's Result as it is, so a failed query comes back as the same error and callers
// check once. The result set is owned by the parameter and is gone when the call is over, which
// frees the connection for the next query. An error halfway drops the rows read so far.
Result<Read> readAll(Result<std::unique_ptr<SqlRows>> rows) {
  if (!rows) return fail(rows.error());
  Read out;
  auto cols = (*rows)->columns();
  if (!cols) return fail(cols.error());
  out.columns = *cols;
  for (;;) {
    auto more = (*rows)->next();
    if (!more) return fail(more.error());
    if (!*more) return out;
    out.rows.push_back((*rows)->values());
  }
}

TEST(SqlServerDriver, TheNewestInstalledIsChosen) {
  struct Case {
    std::vector<std::string> installed;
    std::optional<std::string> chosen;
  };
  // The order of the installed list does not matter, and unrelated drivers are passed over. The
  // match ignores case but the name is returned as installed, as with "sql server". A version the
  // chooser does not know, such as 19, gives nothing rather than a guess.
  const Case cases[] = {
      {{"SQL Server", "ODBC Driver 17 for SQL Server", "ODBC Driver 18 for SQL Server"},
       "ODBC Driver 18 for SQL Server"},
      {{"SQL Server", "SQL Server Native Client 11.0", "ODBC Driver 13 for SQL Server"},
       "ODBC Driver 13 for SQL Server"},
      {{"PostgreSQL Unicode", "SQL Server Native Client 11.0", "SQL Server"}, "SQL Server Native Client 11.0"},
      {{"sql server"}, "sql server"},
      {{"ODBC Driver 19 for SQL Server", "SQLite3"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseSqlServerDriver(c.installed), c.chosen) << c.installed.size();
}

TEST(SqlServerDriver, ConnectionStringBracesEveryValue) {
  EXPECT_EQ(sqlServerConnectionString("ODBC Driver 18 for SQL Server", target()),
            R"(Driver={ODBC Driver 18 for SQL Server};Server={np:\\.\pipe\LOCALDB#3F2A1B0C\tsql\query};)"
            R"(Trusted_Connection=Yes;Encrypt=No;TrustServerCertificate=Yes;ServerSPN={MSSQLSvc/localhost};)"
            R"(APP={Kerfloom Push})");
  // Only the keywords each driver knows: Windows' own knows none of the security ones.
  for (const char* driver : {"SQL Server Native Client 11.0", "ODBC Driver 17 for SQL Server"}) {
    EXPECT_EQ(sqlServerConnectionString(driver, target()),
              "Driver={" + std::string(driver) +
                  R"(};Server={np:\\.\pipe\LOCALDB#3F2A1B0C\tsql\query};Trusted_Connection=Yes;Encrypt=No;)"
                  R"(TrustServerCertificate=Yes;ServerSPN={MSSQLSvc/localhost};APP={Kerfloom Push})");
  }
  EXPECT_EQ(sqlServerConnectionString("SQL Server", target()),
            R"(Driver={SQL Server};Server={np:\\.\pipe\LOCALDB#3F2A1B0C\tsql\query};Trusted_Connection=Yes;)"
            R"(APP={Kerfloom Push})");
  // A pipe name from a tool's output cannot add a setting of its own.
  EXPECT_EQ(sqlServerConnectionString("SQL Server", {.pipe = R"(\\.\pipe\x};UID=sa;PWD={y)"}),
            R"(Driver={SQL Server};Server={np:\\.\pipe\x}};UID=sa;PWD={y};Trusted_Connection=Yes)");
}

TEST(DateText, SqlServersTextFormsAndNothingElse) {
  struct Case {
    const char* type;
    const char* text;
    std::optional<SqlDateTime> want;
  } cases[] = {
      {"date", "0001-01-01", SqlDateTime{}},
      {"time", "23:59:59.999999999", SqlDateTime{1, 1, 1, 23, 59, 59, 999999999}},
      {"time", "00:00:00", SqlDateTime{}},
      {"datetime2", "2024-02-29 08:00:01.5", SqlDateTime{2024, 2, 29, 8, 0, 1, 500000000}},
      {"datetimeoffset", "2024-03-01 14:30:00 +14:00", SqlDateTime{2024, 3, 1, 14, 30, 0, 0, 840}},
      {"date", "2024-13-01", std::nullopt},
      {"date", "2024-03-01 ", std::nullopt},
      {"time", "14:30", std::nullopt},
      {"time", "14:30:00.", std::nullopt},
      {"time", "14:30:00.1234567890", std::nullopt},
      {"datetime2", "2024-03-01T14:30:00", std::nullopt},
      {"datetimeoffset", "2024-03-01 14:30:00", std::nullopt},
      {"datetimeoffset", "2024-03-01 14:30:00 +2:00", std::nullopt},
      {"nvarchar", "2024-03-01", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(odbc::parseDateText(c.type, c.text), c.want) << c.type << " " << c.text;
}

class OdbcTest : public ::testing::Test {
 protected:
  Context ctx = Context::background();
  FakeCvFixture fixture;
  // The driver generation the fake imitates and the one name it is registered under,
  // when the run names one ("none": no SQL Server driver at all); else the default.
  std::string generation = getEnv("KL_FAKE_DRIVER");

  // Success here does not mean that the server accepted the connection: a refusal shows up at the
  // first use, such as ping.
  Result<std::unique_ptr<SqlDatabase>> open(OdbcOptions options = {}, SqlTarget t = target()) {
    return odbcClient(options)->open(ctx, t);
  }
};

// One column per type, as SQL Server reports it and as the client delivers it.
struct TypeCase {
  // `stored` is what the fake server holds, in JSON; `kind` and `value` are what the client must
  // report for the column and for the row.
  const char* type;
  json stored;
  SqlKind kind;
  SqlValue value;
};

// The values sit at the edges of their types. The bigint is one beyond 2^53 in size, so a detour
// through a double would change it. Decimal and money stay text, which keeps every digit and
// trailing zeros such as "-12345678.50". Empty text and empty binary must arrive as empty values,
// distinct from the NULL row that typedTable adds.
const std::vector<TypeCase>& typeCases() {
  // Fractions of a second are in nanoseconds: .1234567 is 123456700. Offsets are in signed
  // minutes: +02:00 is 120, and -05:30 is -(5 * 60 + 30) = -330, with the clock time left as local
  // time. A bare time gets the date 1-1-1. Binary values are stored as hex digits, so "00FF10AB"
  // is four bytes, and the lengths are given explicitly because the strings contain NULs.
  static const std::vector<TypeCase> cases = {
      {"bit", true, SqlKind::bit, true},
      {"tinyint", 255, SqlKind::integer, std::int64_t{255}},
      {"smallint", -32768, SqlKind::integer, std::int64_t{-32768}},
      {"int", 2147483647, SqlKind::integer, std::int64_t{2147483647}},
      {"bigint", -9007199254740993LL, SqlKind::integer, std::int64_t{-9007199254740993LL}},
      {"float", 2.0, SqlKind::floating, 2.0},
      {"real", 0.1, SqlKind::real, 0.1f},
      {"decimal(10,2)", "-12345678.50", SqlKind::decimal, SqlDecimal{"-12345678.50"}},
      {"numeric", "7", SqlKind::decimal, SqlDecimal{"7"}},
      {"money", "922337203685477.5807", SqlKind::decimal, SqlDecimal{"922337203685477.5807"}},
      {"smallmoney", "1.25", SqlKind::decimal, SqlDecimal{"1.25"}},
      {"char(10)", "A-1", SqlKind::text, std::string("A-1")},
      {"varchar(50)", "Smith kitchen", SqlKind::text, std::string("Smith kitchen")},
      {"nchar(4)", "", SqlKind::text, std::string("")},
      {"nvarchar(100)", "Küche 厨房 😀", SqlKind::text, std::string("Küche 厨房 😀")},
      {"date", "2024-03-01", SqlKind::dateTime, SqlDateTime{2024, 3, 1}},
      {"time", "14:30:00.5", SqlKind::dateTime, SqlDateTime{1, 1, 1, 14, 30, 0, 500000000}},
      {"smalldatetime", "2024-03-01 14:30:00", SqlKind::dateTime, SqlDateTime{2024, 3, 1, 14, 30, 0}},
      {"datetime", "2024-03-01 14:30:00.123", SqlKind::dateTime, SqlDateTime{2024, 3, 1, 14, 30, 0, 123000000}},
      {"datetime2", "9999-12-31 23:59:59.9999999", SqlKind::dateTime, SqlDateTime{9999, 12, 31, 23, 59, 59, 999999900}},
      {"datetimeoffset", "2024-03-01 14:30:00.1234567 +02:00", SqlKind::dateTimeOffset,
       SqlDateTime{2024, 3, 1, 14, 30, 0, 123456700, 120}},
      {"datetimeoffset", "2024-03-01 01:00:00 -05:30", SqlKind::dateTimeOffset,
       SqlDateTime{2024, 3, 1, 1, 0, 0, 0, -330}},
      {"uniqueidentifier", "6F9619FF-8B86-D011-B42D-00C04FC964FF", SqlKind::guid,
       SqlGuid{"6F9619FF-8B86-D011-B42D-00C04FC964FF"}},
      {"binary(4)", "00FF10AB", SqlKind::binary, SqlBytes{std::string("\x00\xff\x10\xab", 4)}},
      {"varbinary(20)", "", SqlKind::binary, SqlBytes{}},
      {"timestamp", "00000000000007D1", SqlKind::binary, SqlBytes{std::string("\0\0\0\0\0\0\x07\xd1", 8)}},
      {"sql_variant", "anything", SqlKind::unknown, SqlUnknown{-150}},
  };
  return cases;
}

// The long types are read piece by piece, so they go in a table of their own.
const std::vector<TypeCase>& longCases() {
  // The image is stored as hex, two digits a byte: 20002 times 'a' is 10001 bytes of 0xAA. The "ü"
  // after 9000 plain characters shows that the end of a long value is neither cut nor garbled. The
  // int at the end checks that an ordinary column is still read correctly after the long ones.
  static const std::vector<TypeCase> cases = {
      {"text", std::string(20000, 'x'), SqlKind::text, std::string(20000, 'x')},
      {"ntext", "Küche", SqlKind::text, std::string("Küche")},
      {"nvarchar(max)", std::string(9000, 'y') + "ü", SqlKind::text, std::string(9000, 'y') + "ü"},
      {"image", std::string(20002, 'a'), SqlKind::binary, SqlBytes{std::string(10001, '\xaa')}},
      {"xml", "<a/>", SqlKind::unknown, SqlUnknown{-152}},
      {"int", 3, SqlKind::integer, std::int64_t{3}},
  };
  return cases;
}

// Makes two rows: the first holds each case's stored value, the second is NULL throughout. Column
// i is named "c" and i, so a failing index leads straight to its case.
json typedTable(const char* name, const std::vector<TypeCase>& cases) {
  json cols = json::array(), values = json::array(), nulls = json::array();
  for (size_t i = 0; i < cases.size(); ++i) {
    cols.push_back({{"name", "c" + std::to_string(i)}, {"type", cases[i].type}});
    values.push_back(cases[i].stored);
    nulls.push_back(nullptr);
  }
  return {{"name", name}, {"columns", cols}, {"rows", {values, nulls}}};
}

// Whichever driver generation answers: Windows' own has the date and time types of
// SQL Server 2008 only as text, which the client reads into the same values.
TEST_F(OdbcTest, DeliversEveryTypeInItsNaturalForm) {
  fixture.write(
      {{"instances", instances()},
       {"driver", generation},
       {"trace", true},
       {"databases",
        {{{"name", R"(C:\CV\report.mdf)"},
          {"tables",
           {typedTable("Typed", typeCases()), typedTable("Long", longCases()), typedTable("Refused", typeCases())}}}}},
       {"refuse_catalogue", {"Refused"}}});
  for (bool blocks : {true, false}) {
    auto db = open({.blockFetch = blocks});
    ASSERT_OK(db);
    auto conn = (*db)->connection(ctx);
    ASSERT_OK(conn);
    ASSERT_OK((*conn)->exec(ctx, R"(use [C:\CV\report.mdf])"));
    for (auto [name, cases] : {std::pair{"Typed", &typeCases()}, std::pair{"Long", &longCases()}}) {
      auto read = readAll((*conn)->queryTable(ctx, fmt::format("select * from [{}]", name), name));
      ASSERT_OK(read);
      ASSERT_EQ(read->rows.size(), 2u);
      for (size_t i = 0; i < cases->size(); ++i) {
        const TypeCase& c = (*cases)[i];
        SCOPED_TRACE(fmt::format("{} {} blocks={}", c.type, c.stored.dump().substr(0, 40), blocks));
        EXPECT_EQ(read->columns[i], (SqlColumn{"c" + std::to_string(i), c.kind}));
        EXPECT_TRUE(read->rows[0][i] == c.value);
        bool unknown = c.kind == SqlKind::unknown;
        EXPECT_TRUE(read->rows[1][i] == (unknown ? c.value : SqlValue(SqlNull{}))) << "NULL";
      }
    }
    // A catalogue that refuses fails no read: a down-level driver's dates stay text.
    auto refused = readAll((*conn)->queryTable(ctx, "select * from [Refused]", "Refused"));
    ASSERT_OK(refused);
    for (size_t i = 0; i < typeCases().size(); ++i) {
      const TypeCase& c = typeCases()[i];
      std::string_view type = c.type;
      bool newer = type == "date" || type == "time" || type == "datetime2" || type == "datetimeoffset";
      EXPECT_EQ(refused->columns[i].kind, isDownLevelDriver(generation) && newer ? SqlKind::text : c.kind) << c.type;
    }
  }
  // The catalogue, where asked, answers before the query runs: each select runs once.
  std::string log = fixture.log();
  size_t selects = 0;
  for (size_t at = log.find("execute select * from [Typed]\n"); at != std::string::npos;
       at = log.find("execute select * from [Typed]\n", at + 1)) {
    ++selects;
  }
  EXPECT_EQ(selects, 2u) << log;
}

TEST_F(OdbcTest, OpensThroughTheOneRegisteredDriver) {
  fixture.write({{"instances", instances()}, {"driver", generation == "none" ? "" : generation}});
  auto db = open();
  if (generation == "none") {
    ASSERT_ERROR(
        db,
        "No ODBC driver for SQL Server is installed on this PC. Install Microsoft ODBC Driver 18 for SQL Server "
        "(or 17), then push again.");
    EXPECT_NE(db.error().find<SqlNoDriver>(), nullptr);
    return;
  }
  ASSERT_OK(db);
  EXPECT_EQ((*db)->driver(), generation.empty() ? "ODBC Driver 18 for SQL Server" : generation);
  ASSERT_OK((*db)->ping(ctx));
}

TEST_F(OdbcTest, FetchesRowsInBlocksWhereItCan) {
  json rows = json::array();
  for (int i = 0; i < 250; ++i) rows.push_back({i, "part " + std::to_string(i)});
  fixture.write(
      {{"instances", instances()},
       {"trace", true},
       {"databases",
        {{{"name", "master"}, {"tables", {table("Parts", {{"ID", "int"}, {"Name", "nvarchar(40)"}}, rows)}}}}}});
  for (bool blocks : {true, false}) {
    auto db = open({.blockFetch = blocks, .blockBytes = 100 * (8 + 82 + 3 * sizeof(SQLLEN))});
    ASSERT_OK(db);
    auto read = readAll((*db)->query(ctx, "select * from [Parts]"));
    ASSERT_OK(read);
    ASSERT_EQ(read->rows.size(), 250u);
    for (int i = 0; i < 250; ++i) {
      ASSERT_EQ(read->rows[i], (std::vector<SqlValue>{std::int64_t{i}, "part " + std::to_string(i)}));
    }
  }
  std::string log = fixture.log();
  size_t blocksLog = log.find("fetch 100\nfetch 100\nfetch 50\nfetch 0\n");
  EXPECT_NE(blocksLog, std::string::npos) << log.substr(0, 400);
  EXPECT_EQ(log.substr(0, log.find("fetch 1\n")).find("getdata"), std::string::npos) << "no value by value with blocks";
  EXPECT_NE(log.find("fetch 1\ngetdata 1\ngetdata 2\nfetch 1\n"), std::string::npos) << "row by row without";
}

TEST_F(OdbcTest, KeepsOneConnectionAndQuotesNamesWithBrackets) {
  const std::string name = R"(C:\Users\a]b\CV 2024\report.mdf)";
  fixture.write(
      {{"instances", instances()},
       {"databases",
        {{{"name", R"(C:\Other\data.mdf)"}},
         {{"name", name},
          {"tables",
           {table("Job]Info", {{"Job Name", "nvarchar(50)"}}, {{"Smith"}}), table("Doors", {{"N", "int"}}, {})}}},
         {{"name", R"(C:\CV 2023\Report.MDF)"}}}}});
  auto db = open();
  ASSERT_OK(db);
  ASSERT_OK((*db)->ping(ctx));
  {
    auto dbs =
        readAll((*db)->query(ctx, R"(select name from sys.databases where name like '%\report.mdf' order by name)"));
    ASSERT_OK(dbs);
    EXPECT_EQ(dbs->rows, (std::vector<std::vector<SqlValue>>{{R"(C:\CV 2023\Report.MDF)"}, {name}}));
  }
  {
    auto open = (*db)->query(ctx, "select 1");
    ASSERT_OK(open);
    EXPECT_FALSE((*db)->connection(ctx)) << "a result set of the handle holds the connection";
  }
  auto conn = (*db)->connection(ctx);
  ASSERT_OK(conn);
  EXPECT_FALSE((*db)->query(ctx, "select 1")) << "the dedicated connection holds it";
  ASSERT_TRUE((*conn)->exec(ctx, R"(use [C:\Users\a]]b\CV 2024\report.mdf])"));
  auto tables = readAll((*conn)->query(ctx, "select name from sys.tables where is_ms_shipped = 0 order by name"));
  ASSERT_OK(tables);
  EXPECT_EQ(tables->rows, (std::vector<std::vector<SqlValue>>{{"Doors"}, {"Job]Info"}}));
  auto job = readAll((*conn)->query(ctx, "select * from [Job]]Info]"));
  ASSERT_OK(job);
  EXPECT_EQ(job->rows, (std::vector<std::vector<SqlValue>>{{"Smith"}}));
  auto doors = readAll((*conn)->query(ctx, "select * from [Doors]"));
  ASSERT_OK(doors);
  EXPECT_TRUE(doors->rows.empty());
  {
    auto first = (*conn)->query(ctx, "select * from [Doors]");
    ASSERT_OK(first);
    EXPECT_FALSE((*conn)->query(ctx, "select 1")) << "one result set at a time";
  }
  auto missing = (*conn)->query(ctx, "select * from [Rooms]");
  ASSERT_ERROR(missing, test::contains("Invalid object name 'Rooms'"));
  EXPECT_FALSE((*conn)->exec(ctx, R"(use [C:\Users\a]b\CV 2024\report.mdf])")) << "an undoubled bracket";
}

TEST_F(OdbcTest, AsksForTheChosenDriverOverThePipe) {
  fixture.write({{"instances", instances()}, {"databases", json::array()}});
  auto db = open();
  ASSERT_OK(db);
  ASSERT_OK((*db)->ping(ctx));
  EXPECT_EQ(fixture.log(), "connect " + sqlServerConnectionString("ODBC Driver 18 for SQL Server", target()) + "\n");
}

TEST_F(OdbcTest, RefusalsComeWithTheDriversWords) {
  struct Case {
    const char* name;
    bool running;
    std::string pipe;
    const char* says;
  };
  const Case cases[] = {
      {"stopped instance", false, kPipe, "Named Pipes Provider: Could not open a connection"},
      {"another pipe", true, R"(\\.\pipe\LOCALDB#0000\tsql\query)",
       "Named Pipes Provider: Could not open a connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture.write({{"instances", instances(c.running)}, {"databases", json::array()}});
    auto db = open({}, target(c.pipe));
    ASSERT_OK(db);
    auto ping = (*db)->ping(ctx);
    ASSERT_ERROR(ping, test::contains(c.says));
    EXPECT_EQ(ping.error().find<ContextEnd>(), nullptr);
  }
}

// The fake driver judges the adapter's settings, so it must refuse what a real
// server refuses: no integrated sign-in, or the driver's default encryption
// against LocalDB's self-signed certificate.
TEST_F(OdbcTest, TheFakeServerRefusesOtherSignInsAndEncryption) {
  fixture.write({{"instances", instances()}, {"databases", json::array()}});
  std::string pipe = std::string("np:") + kPipe;
  struct Case {
    std::string connection;
    const char* says;
  };
  // A null `says` means that the connection must succeed. The first case lacks Trusted_Connection,
  // the second adds a UID to it, and the third leaves encryption at the default; only the last has
  // what the server wants.
  const Case cases[] = {
      {"Driver={SQL Server};Server=" + pipe + ";UID=sa;PWD=x;Encrypt=No", "Login failed for user"},
      {"Driver={SQL Server};Server=" + pipe + ";Trusted_Connection=Yes;UID=sa;Encrypt=No", "Login failed for user"},
      {"Driver={SQL Server};Server=" + pipe + ";Trusted_Connection=Yes", "certificate chain"},
      {"Driver={SQL Server};Server=" + pipe + ";Trusted_Connection=Yes;Encrypt=No", nullptr},
  };
  // Talks to ODBC directly, since the adapter would not build these refused strings itself.
  SQLHENV env;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
  // ODBC wants the version set on the environment before a connection handle is allocated from it.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    SQLHDBC dbc;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    // A named, writable copy: SQLDriverConnectW takes a non-const pointer, and SQL_NTS relies on
    // the terminating NUL that data() includes.
    std::u16string text = toUtf16(c.connection);
    SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                     nullptr, SQL_DRIVER_NOPROMPT);
    if (!c.says) {
      EXPECT_TRUE(SQL_SUCCEEDED(rc));
      // A handle that is still connected cannot be freed, so the successful case disconnects
      // first.
      SQLDisconnect(dbc);
    } else {
      ASSERT_FALSE(SQL_SUCCEEDED(rc));
      // An SQLSTATE is five characters and a NUL. The diagnostic record belongs to dbc and has to
      // be read before another call on that handle replaces it.
      SQLWCHAR state[6], message[512];
      SQLINTEGER native;
      SQLSMALLINT len;
      SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, &native, message, 512, &len);
      std::string said = toUtf8(std::u16string_view(reinterpret_cast<char16_t*>(message), size_t(len)));
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

TEST_F(OdbcTest, AContextEndingStopsAHungQuery) {
  fixture.write({{"instances", instances()},
                 {"hang", {"select * from [Slow]"}},
                 {"databases", {{{"name", "master"}, {"tables", {table("Slow", {{"N", "int"}}, {{1}})}}}}}});
  auto db = open();
  ASSERT_OK(db);
  ASSERT_OK((*db)->ping(ctx));

  Context short_ = ctx.withTimeout(std::chrono::milliseconds(200));
  auto timedOut = (*db)->query(short_, "select * from [Slow]");
  ASSERT_FALSE(timedOut);
  ASSERT_NE(timedOut.error().find<ContextEnd>(), nullptr) << timedOut.error().message();
  EXPECT_EQ(*timedOut.error().find<ContextEnd>(), ContextEnd::deadlineExceeded);

  Context cancellable = ctx.withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancellable.cancel();
  });
  auto canceled = (*db)->query(cancellable, "select * from [Slow]");
  canceller.join();
  ASSERT_FALSE(canceled);
  ASSERT_NE(canceled.error().find<ContextEnd>(), nullptr) << canceled.error().message();
  EXPECT_EQ(*canceled.error().find<ContextEnd>(), ContextEnd::canceled);

  EXPECT_OK((*db)->ping(ctx)) << "the connection is free again";
  EXPECT_FALSE((*db)->ping(cancellable)) << "an ended context runs nothing";
}

}  // namespace
}  // namespace kl::sys
