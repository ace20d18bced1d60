/*
 * Checks the standard and the URL-safe base64 coders in both directions, the texts the decoders
 * must refuse, and the in-place encoder against the copying one.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace kl {
namespace {

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* standard;
    const char* url;
  };
  // The last row reaches the two characters that differ: FB FF BF splits into the six-bit values
  // 62, 63, 62, 63, which is "+/+/" or "-_-_".
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64Encode(c.plain), c.standard) << c.plain;
    EXPECT_EQ(base64UrlEncode(c.plain), c.url) << c.plain;
    EXPECT_EQ(base64Decode(c.standard), c.plain) << c.standard;
    EXPECT_EQ(base64UrlDecode(c.url), c.plain) << c.url;
  }
}

TEST(Base64, RefusesWhatIsNotInTheAlphabetOrPaddedWrongly) {
  // "Zh==" has the right shape, but h is 33, which leaves a set bit beyond the single byte; "Zg=="
  // ends in 32 and leaves none.
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "Zh==", "Zm9v\n", "Zm 9v", "-_-_", "Zm=v"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
  for (const char* bad : {"Zg==", "+/+/", "Z", "Zh", "Zm9v=", "Zm9v!"}) {
    EXPECT_FALSE(base64UrlDecode(bad).has_value()) << bad;
  }
}

TEST(Base64InPlace, SameAsTheCopyingEncoder) {
  std::string bytes;
  // Lengths 0 to 299 pass many times through each remainder of division by three, and so through
  // each padding.
  for (int n = 0; n < 300; ++n) {
    std::string inPlace = bytes;
    base64EncodeInPlace(inPlace);
    ASSERT_EQ(inPlace, base64Encode(bytes)) << n;
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
}

}  // namespace
}  // namespace kl
