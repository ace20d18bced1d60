#pragma once

#include <string>
#include <variant>
#include <vector>

namespace kl::klpush {

// The command line after parsing. Defaults are false or empty.
struct Flags {
  std::string dump;
  bool serve = false;
  bool version = false;
  bool uninstall = false;
  bool mozaik = false;
  std::string job;
  bool watch = false;
  bool pill = false;
  bool install = false;
  std::string pillPng;
  // What follows the flags; only its presence matters.
  std::vector<std::string> positional;
};

// The parser's own answer when it ends the process: -h, an unknown flag, a flag
// without its value.
struct ParseExit {
  int status;
  std::string stderrText;
};

// Flags written with one or two dashes; text flags take "-flag=value" or the next
// argument, boolean flags stand alone (or take "=true"/"=false"); parsing stops at
// "--" or at the first argument that is not a flag. `program` is argument 0.
std::variant<Flags, ParseExit> parseFlags(const std::string& program, const std::vector<std::string>& args);

// "Usage of <program>:" and the flag list with the help texts.
std::string usage(const std::string& program);

}  // namespace kl::klpush
