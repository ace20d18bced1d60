// Hidden tool runs through the real process adapter, against Wine's cmd.exe and the
// fake SqlLocalDB.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/file.h"
#include "base/text.h"
#include "cv/localdb.h"
#include "support/result.h"
#include "support/temp_dir.h"
#include "sys/win32/process.h"

namespace kl::cv {
namespace {

using namespace std::chrono_literals;

// Wine maps drive Z: to the root of the Unix file system, so /tmp/a becomes Z:\tmp\a. The path
// must be absolute: without the leading slash the result would depend on the current folder of
// that drive.
std::string windowsPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

// A failed lookup is recorded as a test failure, yet the caller still gets a name to go on with.
std::string cmd() {
  auto path = win32::systemProgram("cmd");
  EXPECT_OK(path);
  return path.value_or("cmd.exe");
}

TEST(RunHidden, BothStreamsInOneBufferInOrder) {
  win32::Processes processes;
  // The second echo writes to stderr. Its blank before the redirection is part of the echoed text,
  // hence "two " with a space in the expected output.
  auto out = processes.runHidden(Context::background(), cmd(), {"/c", "echo one&& echo two 1>&2&& echo three"});
  ASSERT_OK(out);
  EXPECT_EQ(*out, "one\r\ntwo \r\nthree\r\n");
}

TEST(RunHidden, Failures) {
  win32::Processes processes;
  auto exit = processes.runHidden(Context::background(), cmd(), {"/c", "exit 3"});
  ASSERT_ERROR(exit, test::endsWith("cmd.exe ended with exit code 3"));

  auto missing = processes.runHidden(Context::background(), "C:\\nowhere\\none.exe", {});
  ASSERT_ERROR(missing, test::startsWith("could not start C:\\nowhere\\none.exe: "));
}

// The fixture file describes the instances the tool should pretend to have, and KL_FAKE_CV tells
// it where that file is. A test must write the file and set the variable before it calls
// instancePipe. The calls are read back from a log in the same temporary folder.
class FakeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = tmp.path() / "fixture.json";
    search = {windowsPath(FAKE_SQLLOCALDB_DIR), "", ""};
  }
  // ASSERT_TRUE leaves only this helper when it fails, so the test that called it carries on.
  void write(const std::string& json) { ASSERT_TRUE(writeFile(fixture, json)); }
  std::string calls() { return readFile(tmp.path() / "sqllocaldb.log").value_or(""); }

  test::TempDir tmp;
  std::filesystem::path fixture;
  ToolSearch search;
  win32::Processes processes;
};

TEST_F(FakeTool, StoppedInstanceIsStartedThenRead) {
  // Inner quotes and a final backslash are the hard cases of Windows quoting: a backslash right
  // before the closing quote would escape it unless doubled. The log must show the name unchanged.
  const std::string name = "CV \"North\" 2024\\";
  write(R"({"instances": {"CV \"North\" 2024\\": {"running": false, "starts": true,
           "pipe": "\\\\.\\pipe\\LOCALDB#5C\\tsql\\query"}}})");
  setEnv("KL_FAKE_CV", pathToUtf8(fixture));
  auto pipe = instancePipe(Context::background(), processes, name, search);
  ASSERT_OK(pipe);
  EXPECT_EQ(*pipe, "\\\\.\\pipe\\LOCALDB#5C\\tsql\\query");
  EXPECT_EQ(calls(), "info " + name + "\nstart " + name + "\ninfo " + name + "\n");

  // Now running: one call.
  ASSERT_TRUE(instancePipe(Context::background(), processes, name, search));
  // The log keeps growing, so the second call shows up as one more info line and no start.
  EXPECT_EQ(calls(), "info " + name + "\nstart " + name + "\ninfo " + name + "\ninfo " + name + "\n");
}

TEST_F(FakeTool, UnknownInstanceAndRefusedStart) {
  // CV2023 is absent from the fixture, so its info call fails. CV2024 is known but its start ends
  // with 5, the code the last check looks for.
  write(R"({"instances": {"CV2024": {"running": false, "start_exit": 5}}})");
  setEnv("KL_FAKE_CV", pathToUtf8(fixture));
  auto unknown = instancePipe(Context::background(), processes, "CV2023", search);
  ASSERT_ERROR(unknown, test::startsWith("the Cabinet Vision database \"CV2023\" was not found on this PC."));
  EXPECT_EQ(unknown.error().message().find("doesn't exist"), std::string::npos);

  auto refused = instancePipe(Context::background(), processes, "CV2024", search);
  ASSERT_ERROR(refused, test::startsWith("the Cabinet Vision database \"CV2024\" would not start."));
  EXPECT_ERROR(refused, test::endsWith("ended with exit code 5"));
}

TEST_F(FakeTool, OverLongPipeHasItsSentence) {
  // Here 20 characters precede the letters, which gives 6020. The JSON library escapes the
  // backslashes when it writes the fixture.
  const std::string pipe = "\\\\.\\pipe\\LOCALDB#5C\\" + std::string(6000, 'q');
  write(nlohmann::json{{"instances", {{"CV2024", {{"running", true}, {"pipe", pipe}}}}}}.dump());
  setEnv("KL_FAKE_CV", pathToUtf8(fixture));
  auto found = instancePipe(Context::background(), processes, "CV2024", search);
  ASSERT_ERROR(
      found,
      "the Cabinet Vision database \"CV2024\" gave an address to connect to that this program cannot use. "
      "Restart the PC and push again: the pipe name is 6020 characters long, more than the 256 Windows allows");
}

TEST_F(FakeTool, StartThatHangsIsStoppedAtItsOwnLimit) {
  write(R"({"instances": {"CV2024": {"running": false, "hang": "start"}}})");
  setEnv("KL_FAKE_CV", pathToUtf8(fixture));
  // The context has no deadline, so the 2 seconds passed here are what ends the hung start. The
  // number also appears in the sentence.
  auto pipe = instancePipe(Context::background(), processes, "CV2024", search, 2s);
  ASSERT_ERROR(pipe, test::startsWith("the Cabinet Vision database \"CV2024\" did not start within 2 seconds. Open "
                                      "Cabinet Vision, wait until it has opened the job, then push again: "));
  EXPECT_NE(pipe.error().find<ContextEnd>(), nullptr);
}

TEST_F(FakeTool, HungToolIsStoppedWhenTheContextEnds) {
  write(R"({"instances": {"CV2024": {"running": false, "hang": "start"}}})");
  setEnv("KL_FAKE_CV", pathToUtf8(fixture));
  // The deadline runs from this line, so the time the first info call takes counts towards it too.
  auto ctx = Context::background().withTimeout(1500ms);
  auto pipe = instancePipe(ctx, processes, "CV2024", search);
  ASSERT_ERROR(pipe, test::endsWith("was stopped: context deadline exceeded"));
  EXPECT_NE(pipe.error().find<ContextEnd>(), nullptr);
}

}  // namespace
}  // namespace kl::cv
