/*
 * Compares the program's own lower, upper and folding functions with ICU, first for the whole code
 * point range and then for a few characters with fixed answers.
 */
#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include "base/text.h"

namespace kl {
namespace {

// Every code point against ICU, which is built from the same Unicode version.
TEST(CaseTables, MatchIcuForEveryCodePoint) {
  int mismatches = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are halves of UTF-16 pairs and not characters, so they are left out.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    auto c = static_cast<UChar32>(cp);
    if (toLower(cp) != static_cast<char32_t>(u_tolower(c)) || toUpper(cp) != static_cast<char32_t>(u_toupper(c)) ||
        foldCase(cp) != static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT))) {
      // Only the first ten are printed, but the count goes on for the total below.
      if (++mismatches <= 10) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(CaseTables, KnownCharacters) {
  struct Case {
    char32_t cp, lower, upper, fold;
  };
  const Case cases[] = {
      {U'A', U'a', U'A', U'a'},
      {U'\u00DF', U'\u00DF', U'\u00DF', U'\u00DF'},
      {U'\u0130', U'i', U'\u0130', U'\u0130'},
      {U'\u03A3', U'\u03C3', U'\u03A3', U'\u03C3'},
      {U'\u03C2', U'\u03C2', U'\u03A3', U'\u03C3'},
      {U'\u1E9E', U'\u00DF', U'\u1E9E', U'\u00DF'},
      {U'\u01C5', U'\u01C6', U'\u01C4', U'\u01C6'},
      {U'\U00010400', U'\U00010428', U'\U00010400', U'\U00010428'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toLower(c.cp), c.lower);
    EXPECT_EQ(toUpper(c.cp), c.upper);
    EXPECT_EQ(foldCase(c.cp), c.fold);
    EXPECT_EQ(static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c.cp), U_FOLD_CASE_DEFAULT)), c.fold);
  }
}

}  // namespace
}  // namespace kl
