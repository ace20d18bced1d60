#include "cv/report.h"

#include <gtest/gtest.h>

#include <fstream>

#include "api/body.h"
#include "cv/reading.h"
#include "support/result.h"
#include "support/sys/fake_processes.h"
#include "support/sys/fake_sql.h"
#include "support/temp_dir.h"

namespace kl::cv {
namespace {

using namespace std::chrono_literals;
using sys::SqlColumn;
using sys::SqlDateTime;
using sys::SqlKind;
using sys::SqlNull;
using sys::SqlValue;
using test::FakeSql;

const std::string kListReports = "select name from sys.databases where name like '%\\report.mdf' order by name";
const std::string kListNests = "select name from sys.databases where name like '%\\psnc-cv.mdf' order by name";
const std::string kListTables = "select name from sys.tables where is_ms_shipped = 0 order by name";
const std::string kPipe = "\\\\.\\pipe\\LOCALDB#7\\tsql\\query";

// Shapes a list as the one-column result that the database and table listings return, in the order
// given.
FakeSql::ResultSet names(std::vector<std::string> list) {
  FakeSql::ResultSet set{{{"name", SqlKind::text}}, {}};
  for (auto& n : list) set.rows.push_back({SqlValue(std::move(n))});
  return set;
}

// The JSON text of one table's rows, as a push body writes them.
std::string rowsText(const Table& table) {
  api::Body body;
  EXPECT_TRUE(api::writeTables(body, {{"T", table}}));
  std::string text = body.str();
  // The body for one table T looks like {"T":[...]}. The cut drops the 5 characters in front of
  // the array and the closing brace: for {"T":[]}, 8 characters long, it takes 2 from position 5
  // and gives [].
  return text.substr(5, text.size() - 6);
}

// A LocalDB instance with a report database and, optionally, a nest database.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path tool = tmp.path() / "sqllocaldb.exe";
    // The tool is looked up on disk before it is run, so a file has to exist even though its
    // output is faked.
    std::ofstream(tool) << "MZ";
    // One answer serves one read of a running instance. Tests that read in a loop queue a new one
    // for each round.
    tools.answers = {std::string("Instance pipe name: np:" + kPipe + "\r\n")};
    sql.answer(kListReports, names({kReportDb}));
    sql.answer(kListNests, names({}));
    table("Job Info", {{"Job Name", SqlKind::text}, {"CVJFile", SqlKind::text}},
          {{std::string("Smith"), std::string("C:\\Jobs\\Smith.cvj")}});
    table("Parts", {{"Name", SqlKind::text}}, {{std::string("Side")}, {std::string("Back")}});
  }

  // Adds a table to the report database (or another one), listed in name order.
  void table(const std::string& name, std::vector<SqlColumn> columns, std::vector<std::vector<SqlValue>> rows,
             const std::string& database = kReportDb) {
    sql.answer("select * from " + bracketed(name), {std::move(columns), std::move(rows)}, database);
    // The listing of report tables belongs to the report database, so a nest's tables must stay
    // out of it.
    if (database != kReportDb) return;
    // Adding a name again replaces the rows that its select returned, without listing the table
    // twice.
    if (std::find(reportTables.begin(), reportTables.end(), name) != reportTables.end()) return;
    reportTables.push_back(name);
    std::sort(reportTables.begin(), reportTables.end());
    sql.answer(kListTables, names(reportTables), kReportDb);
  }

  // A nest database whose "Jobs" name `jobFile` and whose layout has `layouts` rows.
  void nest(const std::string& database, SqlValue jobFile, int layouts, bool runInfo = true) {
    // The wanted job file sits in the second row, behind another job's, so looking at the first
    // row alone would miss it.
    table("Jobs", {{"JobFilePath", SqlKind::text}}, {{std::string("C:\\Jobs\\Other.cvj")}, {std::move(jobFile)}},
          database);
    // Without this answer the select on RunInfo fails, which is how a nest lacking that table is
    // imitated.
    if (runInfo) table("RunInfo", {{"Run", SqlKind::integer}}, {{std::int64_t{1}}}, database);
    table("Materials", {{"Material", SqlKind::text}}, {}, database);
    std::vector<std::vector<SqlValue>> rows;
    // With `layouts` at 0 the table exists but has no rows, which differs from a table that is
    // missing.
    for (int i = 0; i < layouts; ++i) rows.push_back({std::int64_t{i}});
    table("PanelLayout", {{"Sheet", SqlKind::integer}}, rows, database);
  }

  Result<Report> read(std::chrono::milliseconds limit = kReportReadLimit) {
    // The instance is written as the registry holds it. What follows the backslash, CV2024, is the
    // name handed to the tool.
    return ReadReport(Context::background(), {"2024", "16.2", "(localdb)\\CV2024"}, {tools, sql, {tmp.utf8(), "", ""}},
                      limit);
  }

  // Holds after failures too: rows, connections and handles must all be back at zero, whichever
  // step ended the read.
  void expectAllClosed() {
    EXPECT_EQ(sql.openRows, 0);
    EXPECT_EQ(sql.openConnections, 0);
    EXPECT_EQ(sql.openHandles, 0);
  }

  // The folder "CV 2024" ties the database to the release under test. The bracket in "Data]base"
  // is there because it must be doubled inside a bracketed SQL name.
  static inline const std::string kReportDb = "C:\\Users\\Ana\\CV 2024\\Data]base\\report.mdf";
  test::TempDir tmp;
  test::FakeProcesses tools;
  FakeSql sql;
  std::vector<std::string> reportTables;
};

TEST_F(ReportTest, ReadsEveryTableOverOneConnection) {
  table("Empty", {{"X", SqlKind::text}}, {});
  auto report = read();
  ASSERT_OK(report);

  // A table without rows still gets a count of 0 and an entry of its own, so it can be told from
  // one that is not there.
  EXPECT_EQ(report->Counts, (std::map<std::string, std::int64_t>{{"Empty", 0}, {"Job Info", 1}, {"Parts", 2}}));
  ASSERT_TRUE(report->Tables.contains("Empty"));
  EXPECT_TRUE(report->Tables["Empty"].empty());
  EXPECT_EQ(report->Tables["Parts"].value(1, "Name"), Value("Back"));
  EXPECT_EQ(report->Driver, "ODBC Driver 18 for SQL Server");

  ASSERT_EQ(sql.opened.size(), 1u);
  EXPECT_EQ(sql.opened[0].pipe, kPipe);
  EXPECT_EQ(sql.opened[0].serverSpn, "MSSQLSvc/localhost");
  EXPECT_EQ(sql.opened[0].loginTimeout, 10s);
  EXPECT_EQ(sql.opened[0].appName, "Kerfloom Push");
  // The arguments of the first run are the tool's path, "info" and the instance, so index 2 is the
  // name without its "(localdb)\" part.
  EXPECT_EQ(tools.runs.at(0).at(2), "CV2024");
  // The order matters. The report database has to be known before `use` can select it, and `use`
  // has to precede the table listing and the selects that depend on it. Each result is closed
  // before the next query starts, and the connection is closed before the handle it came from.
  std::vector<std::string> want{
      "open " + kPipe,
      "ping",
      "query " + kListReports,
      "close rows",
      "connection",
      "exec use [C:\\Users\\Ana\\CV 2024\\Data]]base\\report.mdf]",
      "query " + kListTables,
      "close rows",
      "query select * from [Empty]",
      "close rows",
      "query select * from [Job Info]",
      "close rows",
      "query select * from [Parts]",
      "close rows",
      "query " + kListNests,
      "close rows",
      "close connection",
      "close handle",
  };
  EXPECT_EQ(sql.log, want);
}

TEST_F(ReportTest, ValuesAsAPushCarriesThem) {
  struct Column {
    const char* type;
    SqlKind kind;
    SqlValue value;
    const char* json;  // nullptr: left out
  };
  // The integer lies just beyond 2^53, so a detour through a double would change its last digit. A
  // real is widened to a double, which turns 0.1f into 0.10000000149011612. Fractions of a second
  // are cut, not rounded: 0.999 s stays at second 0. Offsets are in minutes, so -330 becomes
  // -05:30. A decimal is left out when it has a value but written as null when it is NULL, whereas
  // an unknown kind is left out even then.
  std::vector<Column> columns{
      {"bit", SqlKind::bit, true, "true"},
      {"bigint", SqlKind::integer, std::int64_t{-9007199254740993}, "-9007199254740993"},
      {"float", SqlKind::floating, 2.0, "2"},
      {"float small", SqlKind::floating, 1e-7, "1e-7"},
      {"float large", SqlKind::floating, 1e21, "1e+21"},
      {"float fraction", SqlKind::floating, 0.1, "0.1"},
      {"real", SqlKind::real, 0.1f, "0.10000000149011612"},
      {"nvarchar", SqlKind::text,
       std::string("K\xC3\xBC"
                   "che \"7\""),
       "\"K\xC3\xBC"
       "che \\\"7\\\"\""},
      {"datetime", SqlKind::dateTime, SqlDateTime{2024, 3, 1, 14, 30, 0, 999'000'000}, "\"2024-03-01T14:30:00Z\""},
      {"time", SqlKind::dateTime, SqlDateTime{1, 1, 1, 14, 30, 0, 500'000'000}, "\"0001-01-01T14:30:00Z\""},
      {"datetimeoffset", SqlKind::dateTimeOffset, SqlDateTime{2024, 3, 1, 14, 30, 0, 123'456'700, 120},
       "\"2024-03-01T14:30:00+02:00\""},
      {"datetimeoffset west", SqlKind::dateTimeOffset, SqlDateTime{2024, 3, 1, 9, 5, 7, 0, -330},
       "\"2024-03-01T09:05:07-05:30\""},
      {"null datetime", SqlKind::dateTime, SqlNull{}, "null"},
      {"null int", SqlKind::integer, SqlNull{}, "null"},
      {"decimal", SqlKind::decimal, sys::SqlDecimal{"12.50"}, nullptr},
      {"null money", SqlKind::decimal, SqlNull{}, "null"},
      {"null unknown", SqlKind::unknown, SqlNull{}, nullptr},
      {"uniqueidentifier", SqlKind::guid, sys::SqlGuid{"6F9619FF-8B86-D011-B42D-00C04FC964FF"}, nullptr},
      {"varbinary", SqlKind::binary, sys::SqlBytes{"\x01\x02"}, nullptr},
      {"unknown", SqlKind::unknown, sys::SqlUnknown{-150}, nullptr},
  };
  std::vector<SqlColumn> sqlColumns;
  std::vector<SqlValue> row;
  std::string want = "{";
  // The body writes a row's columns sorted by name, so the expected text goes through a sorted map
  // instead of following the order of the cases.
  std::map<std::string, std::string> sorted;
  for (const auto& c : columns) {
    sqlColumns.push_back({c.type, c.kind});
    row.push_back(c.value);
    if (c.json) sorted[c.type] = c.json;
  }
  // At the first column `want` holds just the opening brace, so its size is 1 and no comma is
  // added.
  for (const auto& [name, json] : sorted) want += (want.size() > 1 ? "," : "") + ("\"" + name + "\":" + json);
  want += "}";
  table("Values", sqlColumns, {row});

  auto report = read();
  ASSERT_OK(report);
  ASSERT_EQ(report->Tables["Values"].size(), 1u);
  EXPECT_EQ(rowsText(report->Tables["Values"]), "[" + want + "]");
}

TEST_F(ReportTest, LaterColumnOfTheSameNameWins) {
  // For A the later integer 2 replaces the text. For B the later column is a decimal, which is
  // left out and so cannot replace anything: the earlier 3 stays.
  table("Twice", {{"A", SqlKind::text}, {"A", SqlKind::integer}, {"B", SqlKind::integer}, {"B", SqlKind::decimal}},
        {{std::string("first"), std::int64_t{2}, std::int64_t{3}, sys::SqlDecimal{"4"}}});
  auto report = read();
  ASSERT_OK(report);
  EXPECT_EQ(rowsText(report->Tables["Twice"]), R"([{"A":2,"B":3}])");
}

// The tables' bytes as a push and the dump write them, for a mix of what a report
// holds: names out of order and in other scripts, a name given twice, columns left
// out, every kind of value and text that needs escapes.
TEST_F(ReportTest, TablesKeepTheirBytes) {
  // ID appears twice, and the later text column decides even when it is NULL: the third row gives
  // null, not the integer. Price, Key and Blob are missing where they hold a value, but appear as
  // null where they are NULL. The empty Blob in the third row is a value, so it is left out as
  // well.
  table("Mixed",
        {{"zeta", SqlKind::text},
         {"Höhe", SqlKind::floating},
         {"ID", SqlKind::integer},
         {"Price", SqlKind::decimal},
         {"id", SqlKind::bit},
         {"Key", SqlKind::guid},
         {"When", SqlKind::dateTime},
         {"Ratio", SqlKind::real},
         {"ID", SqlKind::text},
         {"", SqlKind::text},
         {"Blob", SqlKind::binary}},
        {
            {std::string("a\"b\\c\n\t\x01"), 0.5, std::int64_t{1}, sys::SqlDecimal{"1.50"}, true,
             sys::SqlGuid{"6F9619FF-8B86-D011-B42D-00C04FC964FF"}, SqlDateTime{2024, 3, 1, 14, 30, 5, 999'000'000},
             0.1f, std::string("one"), std::string(""), sys::SqlBytes{"\x01"}},
            {SqlNull{}, SqlNull{}, SqlNull{}, SqlNull{}, SqlNull{}, SqlNull{}, SqlNull{}, SqlNull{}, SqlNull{},
             SqlNull{}, SqlNull{}},
            {std::string("K\xC3\xBC"
                         "che \xFF end"),
             1e21, std::int64_t{-9007199254740993}, sys::SqlDecimal{"2"}, false, SqlNull{},
             SqlDateTime{1, 1, 1, 0, 0, 0, 0}, 3.0f, SqlNull{}, std::string("\xE2\x82\xAC"), sys::SqlBytes{""}},
            {std::string(""), -0.0, std::int64_t{0}, sys::SqlDecimal{"0"}, true, SqlNull{}, SqlNull{}, 1e-7f,
             std::string("x"), SqlNull{}, SqlNull{}},
        });
  // Added last but written first, because tables are sorted by name in the body.
  table("A", {{"N", SqlKind::integer}}, {{std::int64_t{7}}});
  auto report = read();
  ASSERT_OK(report);
  api::Body body;
  ASSERT_TRUE(api::writeTables(body, report->Tables));
  // Names sort by their bytes, so capitals come before small letters and the empty name leads. The
  // stray byte \xFF becomes the replacement character, negative zero keeps its sign, and 1e-7f
  // shows the digits it gains when widened to a double.
  EXPECT_EQ(body.str(),
            R"({"A":[{"N":7}],"Job Info":[{"CVJFile":"C:\\Jobs\\Smith.cvj","Job Name":"Smith"}],"Mixed":[)"
            R"({"":"","Höhe":0.5,"ID":"one","Ratio":0.10000000149011612,"When":"2024-03-01T14:30:05Z","id":true,)"
            R"("zeta":"a\"b\\c\n\t\u0001"},)"
            R"({"":null,"Blob":null,"Höhe":null,"ID":null,"Key":null,"Price":null,"Ratio":null,"When":null,"id":null,)"
            R"("zeta":null},)"
            R"({"":"€","Höhe":1e+21,"ID":null,"Key":null,"Ratio":3,"When":"0001-01-01T00:00:00Z","id":false,)"
            R"("zeta":"Küche � end"},)"
            R"({"":null,"Blob":null,"Höhe":-0,"ID":"x","Key":null,"Ratio":1.0000000116860974e-7,"When":null,"id":true,)"
            R"("zeta":""}],"Parts":[{"Name":"Side"},{"Name":"Back"}]})");
}

TEST_F(ReportTest, ReportDatabaseOfTheRelease) {
  struct Case {
    std::vector<std::string> databases;
    std::string want;  // or the error
  };
  // In the first case the second database is chosen for its "cv 2024" folder, whatever the letter
  // case, and its name comes back as the server spelled it. An empty list is an error that tells
  // the user what to open.
  std::vector<Case> cases{
      {{"C:\\Data\\CV 2023\\report.mdf", "c:\\data\\cv 2024\\REPORT.mdf"}, "c:\\data\\cv 2024\\REPORT.mdf"},
      {{"C:\\Data\\CV 2024x\\report.mdf", "C:\\Data\\Any\\report.mdf"}, "C:\\Data\\CV 2024x\\report.mdf"},
      {{},
       "Cabinet Vision has not made its report database yet. In Cabinet Vision open the Report Center once, then "
       "push again"},
  };
  for (const auto& c : cases) {
    FakeSql s;
    s.answer(kListReports, names(c.databases));
    auto handle = s.open(Context::background(), {});
    ASSERT_TRUE(handle);
    auto got = reportDatabase(Context::background(), **handle, "2024");
    // One comparison covers both outcomes: `want` is the database name on success and the message
    // on failure.
    EXPECT_EQ(got ? *got : got.error().message(), c.want);
    EXPECT_EQ(s.openRows, 0);
  }
}

TEST_F(ReportTest, FailuresGiveTheirSentenceAndNoReport) {
  const std::string instanceSentence =
      "could not connect to the Cabinet Vision database \"CV2024\" as this Windows user: Login failed";
  struct Case {
    std::string failAt;  // a step of the fake, or a table whose third row breaks
    std::string message;
  };
  // The rows go roughly in the order of the read. "columns" names no table, so it strikes at the
  // first one read, Job Info, which sorts before Parts. The two database listings share one
  // sentence.
  std::vector<Case> cases{
      {"open", "could not build the connection to the Cabinet Vision database: Login failed"},
      {"ping", instanceSentence},
      {kListReports, "could not list the Cabinet Vision databases: Login failed"},
      {"connection", "could not open the Cabinet Vision report database: Login failed"},
      {"use " + bracketed(kReportDb), "could not open the Cabinet Vision report database: Login failed"},
      {kListTables, "could not list the Cabinet Vision report tables: Login failed"},
      {"select * from [Parts]", "could not read the \"Parts\" table of the Cabinet Vision report: Login failed"},
      {"columns", "could not read the \"Job Info\" table of the Cabinet Vision report: Login failed"},
      {"row",
       "could not read the \"Parts\" table of the Cabinet Vision report: the connection broke while reading "
       "row 1"},
      {kListNests, "could not list the Cabinet Vision databases: Login failed"},
  };
  for (const auto& c : cases) {
    // Failures stay set until removed, so without this a later case would stop at an earlier
    // case's step.
    sql.failures.clear();
    if (c.failAt == "row") {
      // The last member of this result set makes reading break at row 1, after "Side" has come
      // through. A table that is partly read must fail the report, not shorten it.
      sql.answer("select * from [Parts]",
                 {{{"Name", SqlKind::text}}, {{std::string("Side")}, {std::string("Back")}}, size_t{1}}, kReportDb);
    } else {
      sql.failures[c.failAt] = "Login failed";
    }
    tools.answers = {std::string("np:" + kPipe)};
    auto report = read();
    ASSERT_ERROR(report, c.message) << c.failAt;
    expectAllClosed();
    // Puts back a Parts table that reads to its end, so the break does not carry over into the
    // next case.
    sql.answer("select * from [Parts]", {{{"Name", SqlKind::text}}, {{std::string("Side")}}}, kReportDb);
  }

  // No SQL Server driver: its sentence says what to install, and nothing wraps it.
  sql.failures.clear();
  const std::string install =
      "No ODBC driver for SQL Server is installed on this PC. Install Microsoft ODBC Driver 18 for SQL Server (or 17), "
      "then push again.";
  // The payload is what sets this apart from the "open" case above, where the same step fails and
  // its message does get a sentence in front.
  sql.openError = Error(install).withPayload(sys::SqlNoDriver{});
  tools.answers = {std::string("np:" + kPipe)};
  auto noDriver = read();
  ASSERT_ERROR(noDriver, install);
  sql.openError.reset();

  // An install without an instance name cannot be asked for a pipe, so it has a sentence of its
  // own.
  auto noInstance = ReadReport(Context::background(), {"2024", "16.2", ""}, {tools, sql, {tmp.utf8(), "", ""}});
  ASSERT_ERROR(noInstance,
               "Cabinet Vision 2024 on this PC keeps its report database somewhere this program cannot read yet (no "
               "LocalDB instance in the registry). Send this message to Kerfloom support");
}

TEST_F(ReportTest, HungQueryEndsWithTheTimeLimit) {
  // The select on Parts does not return by itself, so only the limit can end the read. The short
  // limit keeps the test quick.
  sql.hangs.insert("select * from [Parts]");
  auto report = read(200ms);
  ASSERT_ERROR(report, "could not read the \"Parts\" table of the Cabinet Vision report: context deadline exceeded");
  // The cause must survive the wrapping, so a caller can recognise a timeout without comparing
  // text.
  ASSERT_NE(report.error().find<ContextEnd>(), nullptr);
  EXPECT_EQ(*report.error().find<ContextEnd>(), ContextEnd::deadlineExceeded);
  expectAllClosed();
}

TEST_F(ReportTest, NestOfTheSameJobIsAdded) {
  // Two of the three databases lie in a folder for release 2024. The one for 2023 has no tables
  // answered here, so trying to read it would fail the whole report.
  sql.answer(kListNests,
             names({"C:\\S2M 2024\\a\\psnc-cv.mdf", "C:\\S2M 2023\\psnc-cv.mdf", "C:\\s2m 2024\\b\\psnc-cv.mdf"}));
  nest("C:\\S2M 2024\\a\\psnc-cv.mdf", std::string("C:\\Jobs\\Smith.cvj"), 1);
  // Job files are compared without outer spaces and without regard to case, so this path matches
  // C:\Jobs\Smith.cvj.
  nest("C:\\s2m 2024\\b\\psnc-cv.mdf", std::string("  c:\\JOBS\\smith.CVJ "), 3);
  auto report = read();
  ASSERT_OK(report);
  EXPECT_EQ(report->Counts["S2M PanelLayout"], 3);  // the later database
  // Both rows of Jobs are taken over, including the one that names the other job: the match
  // decides on the nest as a whole, not row by row.
  EXPECT_EQ(report->Counts["S2M Jobs"], 2);
  EXPECT_EQ(report->Counts["S2M RunInfo"], 1);
  EXPECT_EQ(report->Counts["S2M Materials"], 0);
  EXPECT_TRUE(report->Tables.contains("S2M Materials"));
  EXPECT_EQ(report->Counts["Parts"], 2);
}

TEST_F(ReportTest, NestThatDoesNotBelongIsLeftOut) {
  struct Case {
    const char* name;
    SqlValue reportJobFile;
    SqlValue nestJobFile;
    int layouts;
  };
  // Each row breaks one condition. In the last two the job files on both sides are blank or NULL
  // and so would seem equal, but an absent job file must not count as a match.
  std::vector<Case> cases{
      {"another job", std::string("C:\\Jobs\\Smith.cvj"), std::string("C:\\Jobs\\Jones.cvj"), 2},
      {"no panel layout", std::string("C:\\Jobs\\Smith.cvj"), std::string("C:\\Jobs\\Smith.cvj"), 0},
      {"empty job file", std::string("  "), std::string(""), 2},
      {"null job file", SqlNull{}, SqlNull{}, 2},
  };
  for (const auto& c : cases) {
    sql.answer(kListNests, names({"C:\\S2M 2024\\psnc-cv.mdf"}));
    // Replaces the fixture's Job Info, so that the report's own job file can be blank or NULL too.
    table("Job Info", {{"CVJFile", SqlKind::text}}, {{c.reportJobFile}});
    nest("C:\\S2M 2024\\psnc-cv.mdf", c.nestJobFile, c.layouts);
    tools.answers = {std::string("np:" + kPipe)};
    auto report = read();
    ASSERT_OK(report) << c.name;
    // The report itself still succeeds: a nest that does not fit is dropped without an error, and
    // no table may carry its prefix.
    for (const auto& [name, _] : report->Tables) EXPECT_FALSE(name.starts_with("S2M ")) << c.name;
  }
}

TEST_F(ReportTest, NestWithoutRunInfoFailsTheRead) {
  sql.answer(kListNests, names({"C:\\S2M 2024\\psnc-cv.mdf"}));
  // This nest names only another job, yet the missing table still fails the read. A nest's tables
  // are therefore read before it is known whether the nest belongs to the job.
  nest("C:\\S2M 2024\\psnc-cv.mdf", std::string("C:\\Jobs\\Other.cvj"), 1, false);
  auto report = read();
  ASSERT_ERROR(report, test::startsWith("could not read the \"RunInfo\" table of the S2M Center nest: "));
  expectAllClosed();
}

}  // namespace
}  // namespace kl::cv
