// A stand-in for SQL Server LocalDB's SqlLocalDB.exe, for tests. It answers
// "info <instance>" and "start <instance>" from the fixture file named in KL_FAKE_CV:
//   {"instances": {"<name>": {"running": bool, "pipe": "\\\\.\\pipe\\...", "info_exit": 0,
//                             "start_exit": 0, "starts": true, "hang": "info" | "start"}}}
// "start" of an instance that starts sets its "running" in the fixture file, so the
// next "info" (and the fake driver) see it up. Every call is appended to
// sqllocaldb.log beside the fixture, one line each: the command and the instance.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/file.h"
#include "base/text.h"

namespace {

using nlohmann::ordered_json;

std::vector<std::string> arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < count; ++i) {
    args.push_back(kl::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(argv[i]))));
  }
  LocalFree(argv);
  return args;
}

void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int complain(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  return 1;
}

int run() {
  std::vector<std::string> args = arguments();
  std::string fixturePath = kl::getEnv("KL_FAKE_CV");
  if (fixturePath.empty()) return complain("KL_FAKE_CV names no fixture\r\n");
  std::filesystem::path fixture = kl::pathFromUtf8(fixturePath);
  std::string call;
  for (const std::string& a : args) call += (call.empty() ? "" : " ") + a;
  (void)kl::appendToFile(fixture.parent_path() / "sqllocaldb.log", call + "\n");
  if (args.size() != 2 || (args[0] != "info" && args[0] != "start")) {
    return complain("usage: SqlLocalDB info|start <instance>\r\n");
  }
  const std::string& command = args[0];
  const std::string& name = args[1];

  auto text = kl::readFile(fixture);
  if (!text) return complain("could not read the fixture: " + text.error().message() + "\r\n");
  ordered_json doc = ordered_json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.contains("instances") || !doc["instances"].contains(name)) {
    return complain("LocalDB instance \"" + name + "\" doesn't exist!\r\n");
  }
  ordered_json& instance = doc["instances"][name];
  if (instance.value("hang", "") == command) Sleep(INFINITE);

  if (command == "start") {
    if (int code = instance.value("start_exit", 0); code != 0) {
      complain("Start of LocalDB instance \"" + name + "\" failed.\r\n");
      return code;
    }
    if (!instance.value("running", false) && instance.value("starts", true)) {
      instance["running"] = true;
      std::filesystem::path next = fixture;
      next += ".next";
      if (!kl::writeFile(next, doc.dump(2)) || !kl::replaceFile(next, fixture)) {
        return complain("could not save the fixture\r\n");
      }
    }
    out("LocalDB instance \"" + name + "\" started.\r\n");
    return 0;
  }

  if (int code = instance.value("info_exit", 0); code != 0) {
    complain("Printing of LocalDB instance \"" + name + "\" information failed.\r\n");
    return code;
  }
  bool running = instance.value("running", false);
  out("Name:               " + name + "\r\n" +
      "Version:            15.0.4153.1\r\n"
      "Shared name:\r\n"
      "Owner:              PC\\shop\r\n"
      "Auto-create:        No\r\n"
      "State:              " +
      (running ? "Running" : "Stopped") + "\r\n" +
      "Last start time:    3/1/2024 2:30:00 PM\r\n"
      "Instance pipe name: " +
      (running ? "np:" + instance.value("pipe", "") : "") + "\r\n");
  return 0;
}

}  // namespace

int main() { return run(); }
