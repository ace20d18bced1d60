/*
 * Turns the name of a LocalDB instance into the named pipe a client can connect to, by running
 * SqlLocalDB.exe and reading its text output. instancePipe drives the work: it finds the tool,
 * asks for the instance's info, and starts the instance and asks again when the first answer names
 * no pipe. pipeIn parses both answers, and its empty string, as opposed to its error, is what
 * leads to the start. No state is kept between calls.
 */
#include "cv/localdb.h"

#include <algorithm>
#include <filesystem>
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
  // A missing folder sets `ec` at once and gives an empty list; an error midway ends the walk and
  // keeps what was found.
  for (fs::directory_iterator it(pathFromUtf8(programFiles) / "Microsoft SQL Server", ec), end; !ec && it != end;
       it.increment(ec)) {
    fs::path tool = it->path() / "Tools" / "Binn" / "SqlLocalDB.exe";
    if (isFile(tool)) tools.push_back(pathToUtf8(tool));
  }
  // Directory order is unspecified, and findSQLLocalDB takes the last entry: of folders 130 and
  // 150 it gets the tool in 150.
  std::sort(tools.begin(), tools.end());
  return tools;
}

// The PATH's folders as Windows reads them: ";" separates them except inside double
// quotes, which are dropped.
std::vector<std::string> pathFolders(std::string_view path) {
  // Starts with one empty folder so that back() is valid from the first character. For example
  // C:\a;"C:\b;c";;D:\d gives C:\a, C:\b;c, an empty entry and D:\d.
  std::vector<std::string> folders(1);
  bool quoted = false;
  for (char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      folders.emplace_back();
    } else {
      folders.back().push_back(c);
    }
  }
  // An empty folder joined with the tool's name would be a relative path, looked up in the current
  // directory.
  std::erase_if(folders, [](const std::string& folder) { return folder.empty(); });
  return folders;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `prefix` must already be in lower case.
bool startsWithFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (asciiLower(text[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

ToolSearch ToolSearch::fromEnvironment() { return {getEnv("PATH"), getEnv("ProgramFiles"), getEnv("ProgramW6432")}; }

Result<std::string> findSQLLocalDB(const ToolSearch& search) {
  for (const std::string& folder : pathFolders(search.path)) {
    fs::path tool = pathFromUtf8(folder) / "sqllocaldb.exe";
    if (isFile(tool)) return pathToUtf8(tool);
  }
  // In a 32-bit process on 64-bit Windows ProgramFiles names the x86 folder, and ProgramW6432 the
  // 64-bit one.
  for (const std::string* programFiles : {&search.programFiles, &search.programW6432}) {
    if (programFiles->empty()) continue;
    auto tools = versionTools(*programFiles);
    if (!tools.empty()) return tools.back();
  }
  return fail(
      "SQL Server LocalDB is not installed on this PC. Cabinet Vision installs it; repair the Cabinet Vision install, "
      "then push again");
}

// From "name: NP:\\.\pipe\LOCALDB#1\tsql\query" and a line break it returns
// \\.\pipe\LOCALDB#1\tsql\query, with its case kept.
Result<std::string> pipeIn(std::string_view output) {
  size_t at = 0;
  while (at < output.size() && !startsWithFold(output.substr(at), "np:")) ++at;
  if (at == output.size()) return std::string();
  std::string_view rest = output.substr(at + 3);
  size_t end = 0;
  while (end < rest.size() && !isAsciiSpace(rest[end])) ++end;  // white space ends the pipe
  std::string_view pipe = rest.substr(0, end);
  constexpr std::string_view kLocalPipes = "\\\\.\\pipe\\";
  // The prefix alone names no pipe, so the text must be longer than its nine characters.
  if (pipe.size() <= kLocalPipes.size() || !startsWithFold(pipe, kLocalPipes)) {
    return fail("the address is not a local named pipe");
  }
  // Counted after conversion, because the limit is in UTF-16 units and a character outside ASCII
  // takes several UTF-8 bytes.
  if (size_t length = toUtf16(pipe).size(); length > kMostPipeName) {
    return fail("the pipe name is {} characters long, more than the {} Windows allows", length, kMostPipeName);
  }
  return std::string(pipe);
}

Result<std::string> instancePipe(const Context& ctx, sys::Processes& processes, const std::string& instance,
                                 const ToolSearch& search, std::chrono::milliseconds startLimit) {
  auto tool = findSQLLocalDB(search);
  if (!tool) return fail(std::move(tool.error()));
  std::string name = quote(instance);
  auto notFound = [&](Error cause) {
    return fail(wrap(std::move(cause),
                     "the Cabinet Vision database {} was not found on this PC. Open Cabinet Vision once so it sets "
                     "the database up, then push again",
                     name));
  };
  // The tool would take an empty name for its default instance, which is not Cabinet Vision's.
  if (instance.empty()) return notFound(Error("the LocalDB server name in the registry names no instance"));
  // Nothing of the tool's output goes into a message; only what is wrong with its pipe.
  auto unusable = [&](Error cause) {
    return fail(wrap(std::move(cause),
                     "the Cabinet Vision database {} gave an address to connect to that this program cannot use. "
                     "Restart the PC and push again",
                     name));
  };

  auto info = processes.runHidden(ctx, *tool, {"info", instance});
  if (!info) return notFound(std::move(info.error()));
  auto pipe = pipeIn(*info);
  if (!pipe) return unusable(std::move(pipe.error()));
  if (!pipe->empty()) return pipe;

  // A start that hangs must not use up the whole read's time.
  Context starting = ctx.withTimeout(startLimit);
  auto started = processes.runHidden(starting, *tool, {"start", instance});
  starting.cancel();
  if (!started) {
    // Tells the start limit running out from the caller's context ending: only while `ctx` itself
    // is still going is a ContextEnd put down to a slow start.
    if (!ctx.done() && started.error().find<ContextEnd>() != nullptr) {
      return fail(wrap(std::move(started.error()),
                       "the Cabinet Vision database {} did not start within {} seconds. Open Cabinet Vision, wait "
                       "until it has opened the job, then push again",
                       name, std::chrono::duration_cast<std::chrono::seconds>(startLimit).count()));
    }
    return fail(wrap(std::move(started.error()),
                     "the Cabinet Vision database {} would not start. Open Cabinet Vision and push again", name));
  }
  // The output of the start is not parsed; the pipe is read from a fresh info.
  info = processes.runHidden(ctx, *tool, {"info", instance});
  if (!info) return fail(wrap(std::move(info.error()), "the Cabinet Vision database {} stopped answering", name));
  pipe = pipeIn(*info);
  if (!pipe) return unusable(std::move(pipe.error()));
  if (!pipe->empty()) return pipe;
  return fail(
      "the Cabinet Vision database {} is running but gave no address to connect to. Restart the PC and push again",
      name);
}

}  // namespace kl::cv
