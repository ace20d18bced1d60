/*
 * Checks random hex text for length, alphabet and difference between two calls, and a string
 * comparison for equal, differing, longer and empty input.
 */
#include "base/secure.h"

#include <gtest/gtest.h>

#include "support/result.h"

namespace kl {
namespace {

TEST(Secure, RandomHexIsLowerCaseAndFresh) {
  auto a = randomHex(24);
  auto b = randomHex(24);
  ASSERT_OK(a);
  ASSERT_OK(b);
  // The argument counts bytes, and each byte gives two digits: 24 become 48.
  EXPECT_EQ(a->size(), 48u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(Secure, ConstantTimeEqual) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("token", "token"));
  EXPECT_FALSE(constantTimeEqual("token", "tokem"));
  EXPECT_FALSE(constantTimeEqual("token", "token2"));
  EXPECT_FALSE(constantTimeEqual("", "x"));
}

}  // namespace
}  // namespace kl
