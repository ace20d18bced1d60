/*
 * Checks that arguments are quoted so that a Windows program gets them back unchanged, first
 * against fixed texts and then, on Windows, by letting the system split the line.
 */
#include "base/command_line.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "base/text.h"
#endif

namespace kl {
namespace {

struct Case {
  std::string arg;
  std::string quoted;
};

// Backslashes are doubled only before a quote mark, including the closing one. So a path without
// spaces keeps its last backslash single, and in the row a\"b the one backslash becomes two, with
// a third to escape the quote.
const Case kCases[] = {
    {"plain", "plain"},
    {"", "\"\""},
    {"C:\\Jobs\\A", "C:\\Jobs\\A"},
    {"C:\\Jobs\\Smith kitchen\\", "\"C:\\Jobs\\Smith kitchen\\\\\""},
    {"say \"hi\"", "\"say \\\"hi\\\"\""},
    {"a\\\"b", "\"a\\\\\\\"b\""},
    {"tab\there", "\"tab\there\""},
    {"C:\\Jobs\\K\xC3\xBC"
     "che\\",
     "C:\\Jobs\\K\xC3\xBC"
     "che\\"},
    {"\\\\server\\share dir\\\\", "\"\\\\server\\share dir\\\\\\\\\""},
};

TEST(CommandLine, QuotesByTheWindowsRules) {
  for (const Case& c : kCases) EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted) << c.arg;
  EXPECT_EQ(windowsCommandLine("C:\\Program Files\\KLPush.exe", {"--job", "C:\\A B\\"}),
            "\"C:\\Program Files\\KLPush.exe\" --job \"C:\\A B\\\\\"");
}

#ifdef _WIN32
TEST(CommandLine, WindowsSplitsItBackIntact) {
  std::vector<std::string> args;
  for (const Case& c : kCases) args.push_back(c.arg);
  std::u16string line = toUtf16(windowsCommandLine("C:\\Program Files\\KLPush.exe", args));
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
  ASSERT_NE(argv, nullptr);
  // The program's path comes first, hence one more than the arguments and the i + 1 below.
  ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
  EXPECT_EQ(toUtf8(reinterpret_cast<const char16_t*>(argv[0])), "C:\\Program Files\\KLPush.exe");
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(toUtf8(reinterpret_cast<const char16_t*>(argv[i + 1])), args[i]);
  // CommandLineToArgvW returns a block that its caller must free with LocalFree.
  LocalFree(argv);
}
#endif

}  // namespace
}  // namespace kl
