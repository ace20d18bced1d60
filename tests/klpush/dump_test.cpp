/*
 * Checks how Cabinet Vision's data turns into a JSON file: the indenting of compact JSON, the text
 * made from an install, its recent jobs and its tables, and the whole way from registry and
 * database to the file on disk and a printed summary. The last test scripts the registry, the
 * tool's answer and the query results through fakes, so it runs without the product or a server.
 * The expected texts are exact, so a change of spacing, key order or number form shows here.
 */
#include "klpush/dump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "support/result.h"
#include "support/sys/fake_processes.h"
#include "support/sys/fake_registry.h"
#include "support/sys/fake_sql.h"
#include "support/temp_dir.h"

namespace kl::klpush {
namespace {

using sys::SqlKind;
using sys::SqlValue;

TEST(Dump, IndentsLikeTheFileHasIt) {
  struct Case {
    const char* compact;
    const char* want;
  };
  // The second case puts brackets, a comma, a colon and an escaped quote inside a string, where
  // they must not change the indent. In the third the string ends in an escaped backslash, so the
  // quote after it does close the string.
  std::vector<Case> cases{
      {R"({"a":[],"b":{},"c":null})", "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": null\n}"},
      {R"({"x":[1,{"y":"]}\",:{["}]})", "{\n  \"x\": [\n    1,\n    {\n      \"y\": \"]}\\\",:{[\"\n    }\n  ]\n}"},
      {R"("a\\")", R"("a\\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(indentJson(c.compact), c.want) << c.compact;
}

TEST(Dump, TextOfAReport) {
  cv::Report report;
  report.Tables["Job Info"] = cv::Table({"CVJFile", "Width", "Real"});
  // A float 0.1 widened to double is 0.10000000149011612, and the text must keep those digits,
  // while 2.0 comes out as 2. A row's columns come out by name, so Real stands before Width
  // although the table declares Width first.
  report.Tables["Job Info"].add({"C:\\Jobs\\Smith.cvj", 2.0, 0.10000000149011612});
  report.Tables["Rooms"] = {};
  report.Counts = {{"Job Info", 1}, {"Rooms", 0}};
  auto text = dumpText({"2024", "16.2.0", "(localdb)\\CV2024"}, {"C:\\Jobs\\Smith.cvj"}, report);
  ASSERT_OK(text);
  EXPECT_EQ(*text, R"({
  "install": {
    "Year": "2024",
    "Version": "16.2.0",
    "LocalDBInstance": "(localdb)\\CV2024"
  },
  "recent": [
    "C:\\Jobs\\Smith.cvj"
  ],
  "report": {
    "tables": {
      "Job Info": [
        {
          "CVJFile": "C:\\Jobs\\Smith.cvj",
          "Real": 0.10000000149011612,
          "Width": 2
        }
      ],
      "Rooms": []
    },
    "counts": {
      "Job Info": 1,
      "Rooms": 0
    }
  }
})");
  // With no recent jobs the key stays and holds null, not an empty list.
  auto noRecent = dumpText({"2024", "", ""}, {}, cv::Report{});
  ASSERT_TRUE(noRecent);
  EXPECT_NE(noRecent->find("\"recent\": null,"), std::string::npos) << *noRecent;
}

TEST(Dump, WritesTheFileAndGivesTheSummary) {
  test::TempDir tmp;
  std::ofstream(tmp.path() / "sqllocaldb.exe") << "MZ";
  test::FakeRegistry registry;
  const std::string root = "SOFTWARE\\Hexagon\\CABINET VISION";
  registry.set(sys::RegistryRoot::localMachine, root + "\\CV 2024", "Installer_CurrentProductVer", "16.2.0");
  registry.set(sys::RegistryRoot::localMachine, root + "\\Common 2024", "LocalDBInstance", "(localdb)\\CV2024");
  registry.set(sys::RegistryRoot::currentUser, root + "\\CV 2024\\Recent File List", "File1", "C:\\Jobs\\A.cvj");
  test::FakeProcesses tool;
  tool.answers = {std::string("np:\\\\.\\pipe\\LOCALDB#1\\tsql\\query")};
  test::FakeSql sql;
  const std::string db = "C:\\CV 2024\\report.mdf";
  auto names = [](std::vector<std::string> list) {
    test::FakeSql::ResultSet set{{{"name", SqlKind::text}}, {}};
    for (auto& n : list) set.rows.push_back({SqlValue(n)});
    return set;
  };
  sql.answer("select name from sys.databases where name like '%\\report.mdf' order by name", names({db}));
  sql.answer("select name from sys.databases where name like '%\\psnc-cv.mdf' order by name", names({}));
  // Answers given with db belong to queries run inside that database; the two lookups in
  // sys.databases above name none.
  sql.answer("select name from sys.tables where is_ms_shipped = 0 order by name",
             names({"A Very Long Table Name", "Empty", "Parts"}), db);
  sql.answer("select * from [A Very Long Table Name]", {{{"N", SqlKind::integer}}, {{std::int64_t{1}}}}, db);
  sql.answer("select * from [Empty]", {{{"N", SqlKind::integer}}, {}}, db);
  sql.answer("select * from [Parts]", {{{"N", SqlKind::integer}}, {{std::int64_t{1}}, {std::int64_t{2}}}}, db);

  std::string path = pathToUtf8(tmp.path() / "dump.json");
  auto summary = dumpReport(path, registry, {tool, sql, {tmp.utf8(), "", ""}});
  ASSERT_OK(summary);
  // The empty table is left out of the summary but keeps its count of 0 in the JSON. Short names
  // are padded to line up the counts; the 22-character name overruns that column and still gets
  // one space.
  EXPECT_EQ(*summary,
            "Cabinet Vision 2024 (16.2.0), instance (localdb)\\CV2024, read through ODBC Driver 18 for SQL Server\n"
            "  A Very Long Table Name 1\n"
            "  Parts              2\n");
  auto text = readFile(pathFromUtf8(path));
  ASSERT_TRUE(text);
  auto json = nlohmann::json::parse(*text);
  EXPECT_EQ(json["recent"], nlohmann::json::array({"C:\\Jobs\\A.cvj"}));
  EXPECT_EQ(json["report"]["counts"]["Empty"], 0);
  EXPECT_FALSE(text->ends_with("\n"));
#ifndef _WIN32
  // On systems with mode bits the file must be readable and writable by its owner alone, since the
  // mask compares all the permission bits.
  EXPECT_EQ(std::filesystem::status(tmp.path() / "dump.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

  test::FakeRegistry empty;
  auto none = dumpReport(path, empty, {tool, sql, {tmp.utf8(), "", ""}});
  ASSERT_ERROR(none, test::startsWith("Cabinet Vision is not installed on this PC"));
}

}  // namespace
}  // namespace kl::klpush
