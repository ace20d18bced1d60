#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace kl::sys {
class Processes;
class SqlClient;
}  // namespace kl::sys

namespace kl::cv {

// Where SqlLocalDB.exe is looked for: the PATH's folders (";"-separated, as on
// Windows), then the SQL Server version folders under each program folder.
struct ToolSearch {
  std::string path;
  std::string programFiles;
  std::string programW6432;

  // From the environment variables of those names.
  static ToolSearch fromEnvironment();
};

// The full path of SqlLocalDB.exe.
Result<std::string> findSQLLocalDB(const ToolSearch& search = ToolSearch::fromEnvironment());

// How long an instance may take to start; the whole read has longer.
inline constexpr std::chrono::milliseconds kStartLimit = std::chrono::seconds(45);

// The longest pipe path Windows takes, in UTF-16 units.
inline constexpr size_t kMostPipeName = 256;

// The named pipe of the LocalDB instance, starting the instance when it is stopped.
Result<std::string> instancePipe(const Context& ctx, sys::Processes& processes, const std::string& instance,
                                 const ToolSearch& search = ToolSearch::fromEnvironment(),
                                 std::chrono::milliseconds startLimit = kStartLimit);

// What finding and opening the instance reaches the platform through.
struct Platform {
  sys::Processes& processes;  // runs SqlLocalDB.exe
  sys::SqlClient& sql;
  ToolSearch tools = ToolSearch::fromEnvironment();
  std::chrono::milliseconds startLimit = kStartLimit;
};

// The pipe path that a tool's output names after its first "np:" (in any case),
// up to the next white space; empty when it names none, an error when what follows
// is not a local pipe or is longer than Windows takes.
Result<std::string> pipeIn(std::string_view output);

}  // namespace kl::cv
