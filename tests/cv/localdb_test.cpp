#include "cv/localdb.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/text.h"
#include "support/result.h"
#include "support/sys/fake_processes.h"
#include "support/temp_dir.h"

namespace kl::cv {
namespace {

namespace fs = std::filesystem;

// The parent folders come first because an ofstream does not create them. The content is a
// placeholder, since the search is about where the file lies and nothing here executes it.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "MZ";
}

TEST(FindSQLLocalDB, PathFirstThenTheGreatestVersionFolder) {
  test::TempDir tmp;
  auto at = [&](const std::string& rel) { return pathToUtf8(tmp.path() / rel); };
  // Gives back the path it has just filled, in UTF-8, so a case can compare it directly with what
  // the search returns.
  auto tool = [&](const std::string& programFiles, const std::string& version) {
    touch(tmp.path() / programFiles / "Microsoft SQL Server" / version / "Tools" / "Binn" / "SqlLocalDB.exe");
    return pathToUtf8(tmp.path() / programFiles / "Microsoft SQL Server" / version / "Tools" / "Binn" /
                      "SqlLocalDB.exe");
  };
  tool("PF", "150");
  std::string newest = tool("PF", "160");
  // 170 is greater than 160, but without the tool in it the folder must not win: the case for PF
  // still expects the path under 160.
  fs::create_directories(tmp.path() / "PF" / "Microsoft SQL Server" / "170" / "Tools");  // no tool in it
  std::string wide = tool("PF64", "170");
  touch(tmp.path() / "bin" / "sqllocaldb.exe");
  // A semicolon is legal in a folder name. Splitting the PATH at every semicolon would cut this
  // entry in two, so quotes have to protect it.
  touch(tmp.path() / "a;b" / "sqllocaldb.exe");
  fs::create_directories(tmp.path() / "empty");

  struct Case {
    const char* name;
    ToolSearch search;
    std::string want;
  };
  // The three strings are the PATH, ProgramFiles and ProgramW6432. Their order outranks the
  // version: with PF holding 160 and PF64 holding 170, the fourth case still wants 160. The first
  // case also has an empty PATH entry between two semicolons, which must not end the search.
  std::vector<Case> cases{
      {"on the PATH",
       {at("empty") + ";;" + at("bin"), at("PF"), at("PF64")},
       pathToUtf8(tmp.path() / "bin" / "sqllocaldb.exe")},
      {"a quoted PATH entry",
       {"\"" + at("empty") + "\";\"" + at("bin") + "\"", at("PF"), at("PF64")},
       pathToUtf8(tmp.path() / "bin" / "sqllocaldb.exe")},
      {"a quoted PATH entry that holds a semicolon",
       {at("empty") + ";\"" + at("a;b") + "\"", at("PF"), at("PF64")},
       pathToUtf8(tmp.path() / "a;b" / "sqllocaldb.exe")},
      {"the greatest version folder", {at("empty"), at("PF"), at("PF64")}, newest},
      {"ProgramW6432 only when ProgramFiles has none", {"", at("empty"), at("PF64")}, wide},
      {"an empty ProgramFiles is skipped", {"", "", at("PF64")}, wide},
  };
  for (const auto& c : cases) {
    auto found = findSQLLocalDB(c.search);
    ASSERT_OK(found) << c.name;
    EXPECT_EQ(*found, c.want) << c.name;
  }

  auto none = findSQLLocalDB({at("empty"), at("empty"), ""});
  ASSERT_ERROR(none,
               "SQL Server LocalDB is not installed on this PC. Cabinet Vision installs it; repair the Cabinet Vision "
               "install, then push again");
}

TEST(InstancePipe, PatternFindsThePipeInAnyCase) {
  struct Case {
    std::string output;
    std::string want;
  };
  // The name ends at a carriage return, line feed, space or tab, and the first of two wins. Its
  // letter case is kept as printed. Output without a pipe is no error but gives an empty string,
  // which is how a stopped instance shows itself.
  std::vector<Case> cases{
      {"Name: CV2024\r\nState: Running\r\nInstance pipe name: np:\\\\.\\pipe\\LOCALDB#1A2B\\tsql\\query\r\n",
       "\\\\.\\pipe\\LOCALDB#1A2B\\tsql\\query"},
      {"Instance pipe name: NP:\\\\.\\PIPE\\LOCALDB#1\\tsql\\query\nnext", "\\\\.\\PIPE\\LOCALDB#1\\tsql\\query"},
      {"np:\\\\.\\pipe\\a np:\\\\.\\pipe\\b", "\\\\.\\pipe\\a"},
      {"Name: CV2024\r\nState: Stopped\r\nInstance pipe name: \r\n", ""},
      {"np:\\\\.\\pipe\\a\tnext", "\\\\.\\pipe\\a"},
  };
  for (const auto& c : cases) {
    auto pipe = pipeIn(c.output);
    ASSERT_OK(pipe) << c.output;
    EXPECT_EQ(*pipe, c.want) << c.output;
  }
  // One character more than Windows takes is refused; the most it takes is not.
  const std::string prefix = "\\\\.\\pipe\\";
  // The prefix is 9 characters long, so 247 letters make a name of exactly 256 and 248 letters
  // make 257.
  EXPECT_TRUE(pipeIn("np:" + prefix + std::string(256 - prefix.size(), 'p')));
  EXPECT_FALSE(pipeIn("np:" + prefix + std::string(257 - prefix.size(), 'p')));
}

class InstancePipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path tool = tmp.path() / "sqllocaldb.exe";
    touch(tool);
    toolPath = pathToUtf8(tool);
    // The temporary folder takes the place of the PATH, so the lookup ends at the file made above
    // whatever is installed on the machine.
    search = {tmp.utf8(), "", ""};
  }
  test::TempDir tmp;
  std::string toolPath;
  ToolSearch search;
  test::FakeProcesses tool;

  static constexpr const char* kRunning =
      "State: Running\r\nInstance pipe name: np:\\\\.\\pipe\\LOCALDB#9\\tsql\\query\r\n";
  static constexpr const char* kStopped = "State: Stopped\r\nInstance pipe name: \r\n";
};

TEST_F(InstancePipeTest, RunningInstanceIsAskedOnce) {
  tool.answers = {std::string(kRunning)};
  auto pipe = instancePipe(Context::background(), tool, "CV2024", search);
  ASSERT_OK(pipe);
  EXPECT_EQ(*pipe, "\\\\.\\pipe\\LOCALDB#9\\tsql\\query");
  EXPECT_EQ(tool.runs, (std::vector<std::vector<std::string>>{{toolPath, "info", "CV2024"}}));
}

TEST_F(InstancePipeTest, StoppedInstanceIsStartedAndAskedAgain) {
  // One answer each for info, start and info. The pipe must come from the third, as the text
  // printed by start holds none.
  tool.answers = {std::string(kStopped), std::string("started"), std::string(kRunning)};
  auto pipe = instancePipe(Context::background(), tool, "CV2024", search);
  ASSERT_OK(pipe);
  EXPECT_EQ(*pipe, "\\\\.\\pipe\\LOCALDB#9\\tsql\\query");
  EXPECT_EQ(tool.runs, (std::vector<std::vector<std::string>>{
                           {toolPath, "info", "CV2024"}, {toolPath, "start", "CV2024"}, {toolPath, "info", "CV2024"}}));
}

TEST_F(InstancePipeTest, EachStepHasItsSentence) {
  auto refused = [] { return Result<std::string>(fail("SqlLocalDB.exe ended with exit code 1")); };
  struct Case {
    std::vector<Result<std::string>> answers;
    std::string message;
  };
  // The quotes and the backslash in the name show that messages escape it, while the tool is still
  // given the plain name.
  const std::string name = "CV \"North\"\\2024";
  const std::string q = "\"CV \\\"North\\\"\\\\2024\"";
  // Answers are used up in the order info, start, info, so the position of the refusal decides the
  // sentence. The last row compares the whole message, which proves that unusable tool output is
  // not repeated to the user.
  std::vector<Case> cases{
      {{refused()},
       "the Cabinet Vision database " + q +
           " was not found on this PC. Open Cabinet Vision once so it sets the database up, then push again: "
           "SqlLocalDB.exe ended with exit code 1"},
      {{std::string(kStopped), refused()},
       "the Cabinet Vision database " + q +
           " would not start. Open Cabinet Vision and push again: SqlLocalDB.exe ended with exit code 1"},
      {{std::string(kStopped), std::string(), refused()},
       "the Cabinet Vision database " + q + " stopped answering: SqlLocalDB.exe ended with exit code 1"},
      {{std::string(kStopped), std::string(), std::string("secret tool output")},
       "the Cabinet Vision database " + q +
           " is running but gave no address to connect to. Restart the PC and push again"},
  };
  const std::string unusable = "the Cabinet Vision database " + q +
                               " gave an address to connect to that this program cannot use. Restart the PC and "
                               "push again: ";
  // The part before the letters is 19 characters long, which with 6000 more gives the 6019 in the
  // message.
  const std::string longPipe = "np:\\\\.\\pipe\\LOCALDB#9\\" + std::string(6000, 'a') + "\r\n";
  cases.push_back({{longPipe}, unusable + "the pipe name is 6019 characters long, more than the 256 Windows allows"});
  cases.push_back({{std::string("np:\\\\x\\pipe\\a\r\n")}, unusable + "the address is not a local named pipe"});
  cases.push_back({{std::string("np:\\\\.\\pipe\\\r\n")}, unusable + "the address is not a local named pipe"});
  for (auto& c : cases) {
    tool.answers.assign(c.answers.begin(), c.answers.end());
    auto pipe = instancePipe(Context::background(), tool, name, search);
    ASSERT_ERROR(pipe, c.message);
    // An answer left over would mean that instancePipe gave up before the step this case is about.
    EXPECT_TRUE(tool.answers.empty()) << c.message;
  }
  // A server name that ends in a backslash names no instance: the tool is not asked.
  tool.runs.clear();
  auto unnamed = instancePipe(Context::background(), tool, "", search);
  ASSERT_ERROR(
      unnamed,
      "the Cabinet Vision database \"\" was not found on this PC. Open Cabinet Vision once so it sets the database "
      "up, then push again: the LocalDB server name in the registry names no instance");
  EXPECT_TRUE(tool.runs.empty());

  // With nowhere to look, the lookup's own sentence comes first in the message, not one about the
  // database.
  ToolSearch nowhere{"", "", ""};
  EXPECT_ERROR(instancePipe(Context::background(), tool, name, nowhere),
               test::startsWith("SQL Server LocalDB is not installed on this PC."));
}

}  // namespace
}  // namespace kl::cv
