/*
 * Pins down the text helpers at their edges: conversion between UTF-8, UTF-16 and paths, trimming,
 * case, quoting, comparison without case and the depth of JSON. Each test hands literal text to
 * the helpers and compares the result, with no state shared between tests.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace kl {
namespace {

TEST(Text, Utf16RoundTrip) {
  // The literal is split after \xBC because a hex escape takes in every hex digit that follows,
  // and the c of "che" is one.
  const std::string samples[] = {"", "plain",
                                 "K\xC3\xBC"
                                 "che 12\\",
                                 "\xF0\x9F\x98\x80 smile", "\xE2\x82\xAC"};
  for (const std::string& s : samples) EXPECT_EQ(toUtf8(toUtf16(s)), s);
  EXPECT_EQ(toUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
  EXPECT_EQ(toUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz");  // a lone surrogate
  // FF can begin no UTF-8 sequence and becomes one U+FFFD; below, C0 and AF are replaced one by
  // one.
  EXPECT_EQ(toUtf16("a\xFFz"), std::u16string(u"a\uFFFDz"));
  EXPECT_EQ(toUtf16("\xC0\xAF"), std::u16string(u"\uFFFD\uFFFD"));  // overlong form
}

TEST(Text, PathsKeepUtf8) {
  std::string name =
      "Jobs/K\xC3\xBC"
      "che 12";
  EXPECT_EQ(pathToUtf8(pathFromUtf8(name)), name);
}

TEST(Text, TrimSpace) {
  EXPECT_EQ(trimSpace("  \t\r\n x y \n"), "x y");
  EXPECT_EQ(trimSpace("\xC2\xA0\xE3\x80\x80word\xE2\x80\xA8"), "word");  // NBSP, ideographic space, LS
  EXPECT_EQ(trimSpace(" \t "), "");
  EXPECT_EQ(trimSpace(""), "");
  EXPECT_EQ(trimSpace("\xE2\x80\x8B"
                      "x"),
            "\xE2\x80\x8B"
            "x");  // zero-width space is not white space
}

TEST(Text, CaseOfWholeTexts) {
  // Simple mappings only: capital dotted I lower-cases to a plain i.
  EXPECT_EQ(toLower("K\xC3\x9C"
                    "CHE \xC4\xB0 \xCE\xA3"),
            "k\xC3\xBC"
            "che i \xCF\x83");
  // Sharp s has no single upper-case letter in the simple mappings, so it stays as it is.
  EXPECT_EQ(toUpper("stra\xC3\x9F"
                    "e \xC3\xBF"),
            "STRA\xC3\x9F"
            "E \xC5\xB8");
  // Unlike toUtf16, changing case leaves a broken byte alone instead of replacing it.
  EXPECT_EQ(toLower("bad \xFF byte"), "bad \xFF byte");
}

TEST(Text, Quote) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Printable text stays UTF-8, while control and invisible characters are escaped. The explicit
  // length 3 keeps the leading zero byte from ending the string.
  const Case cases[] = {
      {"", R"("")"},
      {"C:\\Jobs\\K\xC3\xBC"
       "che 12\\",
       R"("C:\\Jobs\\Küche 12\\")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xFF", R"("\xff")"},
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.out);
}

TEST(Text, EqualFoldComparesAsFileNames) {
  EXPECT_TRUE(equalFold("Kitchen", "KITCHEN"));
  EXPECT_TRUE(
      equalFold("K\xC3\xBC"
                "che",
                "K\xC3\x9C"
                "CHE"));
  EXPECT_FALSE(equalFold("Kitchen", "Kitchen "));
}

TEST(Text, JsonNestingIsMeasuredOutsideStrings) {
  struct Case {
    const char* json;
    int limit;
    bool deeper;
  };
  // Objects and arrays both count, so {"a":{"b":[1]}} is three deep. An escaped quote does not end
  // a string, but the quote after an escaped backslash does: in the last case the two brackets
  // behind it reach depth 2, over the limit of 1.
  Case cases[] = {
      {R"([[[]]])", 3, false},           {R"([[[]]])", 2, true},          {R"({"a":{"b":[1]}})", 2, true},
      {R"({"a":"[[[[{{{{"})", 1, false}, {R"({"a":"\"[[[["})", 1, false}, {R"({"a":"\\"}[[)", 1, true},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonNestsDeeperThan(c.json, c.limit), c.deeper) << c.json << " " << c.limit;
}

}  // namespace
}  // namespace kl
