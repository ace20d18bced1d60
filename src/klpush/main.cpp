// KLPush.exe: one program in every role; the command line picks the role.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "base/handle_win32.h"
#include "base/version.h"
#include "klpush/console.h"
#include "klpush/dump.h"
#include "klpush/flags.h"
#include "klpush/install_modes.h"
#include "klpush/modes.h"
#include "klpush/pill_mode.h"
#include "klpush/pill_picture.h"
#include "klpush/stop.h"
#include "klpush/watch_mode.h"
#include "klpush/window_mode.h"
#include "sys/odbc/odbc.h"
#include "sys/win32/process.h"
#include "sys/win32/registry.h"
#include "sys/win32/wide.h"

namespace kl::klpush {
namespace {

// The command line as Windows gave it, split by the Windows rules, in UTF-8.
std::vector<std::string> commandLineArgs() {
  int count = 0;
  win32::LocalMemory<LPWSTR*> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> args;
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.push_back(win32::narrow(argv.get()[i]));
  return args;
}

int run() {
  // Looking for Mozaik on every drive letter must not stop on Windows' "no disk in the
  // drive" box for an empty card reader.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  std::vector<std::string> args = commandLineArgs();
  if (args.empty()) args.push_back("KLPush.exe");
  auto parsed = parseFlags(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    writeStderr(exit->stderrText);
    return exit->status;
  }
  const Flags& flags = std::get<Flags>(parsed);

  switch (chooseMode(flags)) {
    case Mode::version:
      writeStdout(std::string(kVersion) + "\n");
      return 0;
    case Mode::uninstall:
      return runUninstall();
    case Mode::pillPicture:
      if (auto written = writePillPicture(flags.pillPng); !written) {
        writeStderr(written.error().message() + "\n");
        return 1;
      }
      return 0;
    case Mode::watch:
      return runWatchMode();
    case Mode::pill:
      return runPillMode();
    case Mode::install:
      return runInstall();
    case Mode::dump: {
      win32::Registry registry;
      win32::Processes processes;
      auto sql = sys::odbcClient();
      auto summary = dumpReport(flags.dump, registry, cv::Platform{processes, *sql});
      if (!summary) {
        writeStderr(summary.error().message() + "\n");
        return 1;
      }
      writeStdout(*summary);
      return 0;
    }
    case Mode::window:
      return runWindowMode(flags, args);
  }
  return 0;
}

}  // namespace
}  // namespace kl::klpush

int main() { return kl::klpush::run(); }
