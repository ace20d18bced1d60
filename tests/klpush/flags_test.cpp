/*
 * Checks how a command line becomes a mode and how the window's data source is picked. parseFlags
 * returns either Flags, which chooseMode turns into one mode, or a ParseExit with a status and the
 * text for standard error. Source selection is tested apart from parsing, with probes that count
 * their calls, because a launch that already names its source must not search the PC.
 */
#include "klpush/flags.h"

#include <gtest/gtest.h>

#include "klpush/modes.h"

namespace kl::klpush {
namespace {

struct Case {
  std::vector<std::string> args;
  int status;             // -1: parsed, no exit
  Mode mode;              // when parsed
  std::string complaint;  // first line on standard error, when the parser exits
};

TEST(Flags, CommandLinesAndTheirModes) {
  // When several flags are given, rank decides and not their order: version beats uninstall,
  // uninstall beats install, pill beats install, and install beats dump. An empty --pill-png=
  // counts as not given, so --watch wins there, while a real file name beats --watch.
  const Case cases[] = {
      {{}, -1, Mode::window, ""},
      {{"--version"}, -1, Mode::version, ""},
      {{"-version"}, -1, Mode::version, ""},
      {{"--version", "--uninstall"}, -1, Mode::version, ""},
      {{"--uninstall", "--install"}, -1, Mode::uninstall, ""},
      {{"--watch", "--pill-png", "out.png"}, -1, Mode::pillPicture, ""},
      {{"--watch", "--pill-png="}, -1, Mode::watch, ""},
      {{"--pill", "--install"}, -1, Mode::pill, ""},
      {{"--install", "--dump=x.json"}, -1, Mode::install, ""},
      {{"--mozaik", "--dump", "x.json"}, -1, Mode::dump, ""},
      {{"--dump", "--version"}, -1, Mode::dump, ""},  // a text flag takes the next argument, dashes and all
      {{"--serve", "--mozaik", "--job", "C:\\Jobs\\A B\\"}, -1, Mode::window, ""},
      {{"C:\\reports\\job.mdb", "--version"}, -1, Mode::window, ""},  // flags end at the first positional
      {{"--", "--version"}, -1, Mode::window, ""},
      {{"-version=false"}, -1, Mode::window, ""},
      {{"-h"}, 0, Mode::window, "Usage of KLPush.exe:"},
      {{"--help", "--nonsense"}, 0, Mode::window, "Usage of KLPush.exe:"},
      {{"--nonsense"}, 2, Mode::window, "flag provided but not defined: -nonsense"},
      {{"--version", "-x"}, 2, Mode::window, "flag provided but not defined: -x"},
      {{"--dump"}, 2, Mode::window, "flag needs an argument: -dump"},
      {{"--job"}, 2, Mode::window, "flag needs an argument: -job"},
      {{"--version=maybe"}, 2, Mode::window, "invalid boolean value \"maybe\" for -version: parse error"},
      {{"---version"}, 2, Mode::window, "bad flag syntax: ---version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto parsed = parseFlags("KLPush.exe", c.args);
    if (c.status < 0) {
      ASSERT_TRUE(std::holds_alternative<Flags>(parsed));
      EXPECT_EQ(chooseMode(std::get<Flags>(parsed)), c.mode);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed));
    const ParseExit& exit = std::get<ParseExit>(parsed);
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.stderrText.substr(0, exit.stderrText.find('\n')), c.complaint);
    // The usage text follows the complaint on errors as well as on help, so both status 0 and
    // status 2 must contain this flag's entry.
    EXPECT_NE(exit.stderrText.find("  -pill-png string\n    \twrite a picture of the Mozaik button"),
              std::string::npos);
  }
}

TEST(Flags, ValuesArriveAsGiven) {
  // The literal is split after \xBC because a hex escape runs on through hex digits and would
  // swallow the c of "che".
  auto parsed = parseFlags("KLPush.exe", {"--mozaik",
                                          "-job=C:\\Jobs\\K\xC3\xBC"
                                          "che 12\\",
                                          "rest", "--serve"});
  ASSERT_TRUE(std::holds_alternative<Flags>(parsed));
  const Flags& f = std::get<Flags>(parsed);
  EXPECT_TRUE(f.mozaik);
  // The positional "rest" ended the flags, so --serve stays an ordinary argument and is found in
  // positional.
  EXPECT_FALSE(f.serve);
  EXPECT_EQ(f.job,
            "C:\\Jobs\\K\xC3\xBC"
            "che 12\\");
  EXPECT_EQ(f.positional, (std::vector<std::string>{"rest", "--serve"}));
}

TEST(Flags, SourceOfTheWindow) {
  int probes = 0;
  // The answers are captured by copy because the probes outlive this call's parameters; the
  // counter is captured by reference so that all probes share it.
  auto with = [&](bool cv, bool mozaik) {
    return SourceProbes{[=, &probes] {
                          ++probes;
                          return cv;
                        },
                        [=, &probes] {
                          ++probes;
                          return mozaik;
                        }};
  };
  EXPECT_EQ(source(true, true, with(true, false)), app::Source::mozaik);
  EXPECT_EQ(source(false, true, with(false, true)),
            app::Source::cabinetVision);  // the button's launch, even without CV
  // Both calls above had a true argument that settled the source, so neither probe ran.
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(source(false, false, with(false, true)), app::Source::mozaik);
  // Mozaik is chosen by probing only when it is found alone; with both programs present, or
  // neither, the answer is Cabinet Vision.
  EXPECT_EQ(source(false, false, with(true, true)), app::Source::cabinetVision);
  EXPECT_EQ(source(false, false, with(false, false)), app::Source::cabinetVision);
}

}  // namespace
}  // namespace kl::klpush
