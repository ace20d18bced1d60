/*
 * Turns the command line into a Flags value, or into the text and status to end with. One table
 * drives both parsing and help: parseFlags looks each name up there and stores the value through
 * the row's member pointer, and usage prints the same rows. A new flag therefore needs a field in
 * Flags and a row here, with the array's size to match. The first problem ends the parse; a flag
 * given twice keeps its last value.
 */
#include "klpush/flags.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"

namespace kl::klpush {
namespace {

// Exactly one of text and boolean is set, and isText says which. parseFlags follows that pointer
// without a check, so a row where they disagree would write through a null member pointer.
struct FlagSpec {
  std::string_view name;
  bool isText;
  std::string_view help;
  std::string Flags::*text = nullptr;
  bool Flags::*boolean = nullptr;
};

// In the order the flag list prints them.
const std::array<FlagSpec, 10> kFlags = {{
    {"dump", true, "write the Cabinet Vision report tables to this JSON file and exit", &Flags::dump},
    {"install", false, "install or update without opening the window", nullptr, &Flags::install},
    {"job", true, "with --mozaik: the Mozaik job folder to open on", &Flags::job},
    {"mozaik", false, "push a Mozaik job (what the button on Mozaik's window starts)", nullptr, &Flags::mozaik},
    {"pill", false, "show the Push to Kerfloom button on Mozaik's window (what --watch runs and keeps running)",
     nullptr, &Flags::pill},
    {"pill-png", true, "write a picture of the Mozaik button to this file and exit (for checking how it looks)",
     &Flags::pillPng},
    {"serve", false, "serve the window's page without opening a window, and print its address (for testing)", nullptr,
     &Flags::serve},
    {"uninstall", false, "take the button out of Cabinet Vision and remove the installed program", nullptr,
     &Flags::uninstall},
    {"version", false, "print the version and exit", nullptr, &Flags::version},
    {"watch", false,
     "run in the background and keep the Push to Kerfloom button on Mozaik's window (what starts with Windows)",
     nullptr, &Flags::watch},
}};

const FlagSpec* findFlag(std::string_view name) {
  auto it = std::find_if(kFlags.begin(), kFlags.end(), [&](const FlagSpec& f) { return f.name == name; });
  return it == kFlags.end() ? nullptr : &*it;
}

std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

}  // namespace

std::string usage(const std::string& program) {
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const FlagSpec& f : kFlags) {
    out += fmt::format("  -{}{}\n    \t{}\n", f.name, f.isText ? " string" : "", f.help);
  }
  return out;
}

std::variant<Flags, ParseExit> parseFlags(const std::string& program, const std::vector<std::string>& args) {
  Flags flags;
  auto complain = [&](const std::string& complaint) { return ParseExit{2, complaint + "\n" + usage(program)}; };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" is an ordinary argument: it ends the flags and stays in positional.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) {
      ++i;  // "--" ends the flags
      break;
    }
    std::string_view name = arg.substr(dashes);
    // Catches a third dash and a missing name, as in "---dump" or "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return complain(fmt::format("bad flag syntax: {}", arg));
    std::optional<std::string_view> value;
    // Only the first "=" splits, so "-dump=a=b" gives dump the value "a=b".
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const FlagSpec* flag = findFlag(name);
    if (flag == nullptr) {
      // Asking for help ends with status 0, where a complaint ends with 2.
      if (name == "h" || name == "help") return ParseExit{0, usage(program)};
      return complain(fmt::format("flag provided but not defined: -{}", name));
    }
    if (!flag->isText) {
      // A boolean flag doesn't look at the next argument: in "-serve false" serve becomes true and
      // "false" ends the flags as a positional.
      std::optional<bool> on = value ? parseBool(*value) : true;
      if (!on) return complain(fmt::format("invalid boolean value {} for -{}: parse error", quote(*value), name));
      flags.*flag->boolean = *on;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return complain(fmt::format("flag needs an argument: -{}", name));
      // The next argument is taken whatever it looks like: "-dump -serve" sets dump to "-serve"
      // and leaves serve off.
      value = args[++i];
    }
    flags.*flag->text = std::string(*value);
  }
  flags.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return flags;
}

}  // namespace kl::klpush
