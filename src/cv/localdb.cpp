/*
 * Finds the SQL Server LocalDB command-line tool and uses it to learn the named pipe of a database
 * instance. instancePipe drives the rest: findSQLLocalDB picks the executable, pipeIn scans what
 * the tool prints, and the instance is started and asked again when the first answer names no
 * pipe. No result is kept between calls, so each one searches the folders and runs the tool anew.
 */
#include "cv/localdb.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <system_error>
#include <vector>

#include "base/env.h"
#include "base/text.h"
#include "sys/process.h"

namespace kl::cv {
namespace {

namespace fs = std::filesystem;

bool isFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// SqlLocalDB.exe of every version folder under `programFiles`, in name order.
std::vector<std::string> versionTools(const std::string& programFiles) {
  std::vector<std::string> tools;
  std::error_code ec;
  // A missing folder sets ec at once and the loop never runs; an error while stepping ends the
  // walk with the tools found so far.
  for (fs::directory_iterator it(pathFromUtf8(programFiles) / "Microsoft SQL Server", ec), end; !ec && it != end;
       it.increment(ec)) {
    fs::path tool = it->path() / "Tools" / "Binn" / "SqlLocalDB.exe";
    if (isFile(tool)) tools.push_back(pathToUtf8(tool));
  }
  // Directory order is unspecified, and the caller takes the last entry, so sorting makes that
  // choice repeatable. The order is textual: a path through "150" comes before one through "160".
  std::sort(tools.begin(), tools.end());
  return tools;
}

}  // namespace

ToolSearch ToolSearch::fromEnvironment() { return {getEnv("PATH"), getEnv("ProgramFiles"), getEnv("ProgramW6432")}; }

Result<std::string> findSQLLocalDB(const ToolSearch& search) {
  std::string_view folders = search.path;
  while (!folders.empty()) {
    size_t end = std::min(folders.find(';'), folders.size());
    std::string_view folder = folders.substr(0, end);
    // Drops the folder and its ";", or just the folder when it is the last. "C:\a;;C:\b" yields
    // "C:\a", then an empty piece, then "C:\b".
    folders.remove_prefix(std::min(end + 1, folders.size()));
    // An empty piece would leave the bare file name, which is looked up in the current directory.
    if (folder.empty()) continue;
    fs::path tool = pathFromUtf8(folder) / "sqllocaldb.exe";
    if (isFile(tool)) return pathToUtf8(tool);
  }
  for (const std::string* programFiles : {&search.programFiles, &search.programW6432}) {
    if (programFiles->empty()) continue;
    auto tools = versionTools(*programFiles);
    // The first program folder that holds a tool decides, even if the second has one that sorts
    // later.
    if (!tools.empty()) return tools.back();
  }
  return fail(
      "SQL Server LocalDB is not installed on this PC. Cabinet Vision installs it; repair the Cabinet Vision install, "
      "then push again");
}

std::string pipeIn(std::string_view output) {
  // Group 1 leaves out "np:" and runs to the next whitespace: "np:\\.\pipe\LOCALDB#1A\tsql\query"
  // gives "\\.\pipe\LOCALDB#1A\tsql\query".
  static const std::regex pattern(R"(np:(\\\\\.\\pipe\\[^\s]+))", std::regex::icase);
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(output.begin(), output.end(), match, pattern)) return {};
  return match[1].str();
}

Result<std::string> instancePipe(const Context& ctx, sys::Processes& processes, const std::string& instance,
                                 const ToolSearch& search) {
  auto tool = findSQLLocalDB(search);
  if (!tool) return fail(std::move(tool.error()));
  std::string name = quote(instance);

  // A failed "info" is reported as an instance that was not found, without trying to start it.
  auto info = processes.runHidden(ctx, *tool, {"info", instance});
  if (!info) {
    return fail(wrap(std::move(info.error()),
                     "the Cabinet Vision database {} was not found on this PC. Open Cabinet Vision once so it sets "
                     "the database up, then push again",
                     name));
  }
  if (std::string pipe = pipeIn(*info); !pipe.empty()) return pipe;

  if (auto started = processes.runHidden(ctx, *tool, {"start", instance}); !started) {
    return fail(wrap(std::move(started.error()),
                     "the Cabinet Vision database {} would not start. Open Cabinet Vision and push again", name));
  }
  // The output of "start" is not searched for a pipe, so "info" has to run a second time.
  info = processes.runHidden(ctx, *tool, {"info", instance});
  if (!info) return fail(wrap(std::move(info.error()), "the Cabinet Vision database {} stopped answering", name));
  if (std::string pipe = pipeIn(*info); !pipe.empty()) return pipe;
  return fail(
      "the Cabinet Vision database {} is running but gave no address to connect to. Restart the PC and push again",
      name);
}

}  // namespace kl::cv
