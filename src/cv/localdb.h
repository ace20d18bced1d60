#pragma once

#include <string>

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

// The named pipe of the LocalDB instance, starting the instance when it is stopped.
Result<std::string> instancePipe(const Context& ctx, sys::Processes& processes, const std::string& instance,
                                 const ToolSearch& search = ToolSearch::fromEnvironment());

// What finding and opening the instance reaches the platform through.
struct Platform {
  sys::Processes& processes;  // runs SqlLocalDB.exe
  sys::SqlClient& sql;
  ToolSearch tools = ToolSearch::fromEnvironment();
};

// The first pipe path that a tool's output names after "np:", or empty.
std::string pipeIn(std::string_view output);

}  // namespace kl::cv
