/*
 * Pins down the exact text of the JSON writer: how numbers are spelled, how strings are escaped
 * and how a long text is passed on in place. Results are compared as whole strings, so a change in
 * spacing, key order or escaping fails a test.
 */
#include "api/body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kl::api {
namespace {

TEST(Body, NumbersInTheirShortestExactForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The float 0.1f widened to a double is a different number from 0.1, hence its longer digits.
  // Plain notation reaches from 0.000001 to just below 1e21; beyond either end an exponent is
  // used.
  const Case cases[] = {
      {3, "3"},
      {-2, "-2"},
      {0, "0"},
      {0.5, "0.5"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {-1.25e-10, "-1.25e-10"},
      {5e-324, "5e-324"},
      {123456.789, "123456.789"},
      {-0.75, "-0.75"},
      // Large values keep their shortest digits, not their exact binary expansion.
      {1.2345678901234568e20, "123456789012345680000"},
      {9.999999999999999e20, "999999999999999900000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatNumber(c.value).value(), c.text) << c.text;
  }
  // JSON has no number for these, so formatting fails.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) EXPECT_FALSE(formatNumber(bad));
}

TEST(Body, WritesCompactJson) {
  const std::string big(100, 'A');
  Body body;
  body.beginObject();
  body.key("rows").beginArray();
  ASSERT_TRUE(body.value(nlohmann::json::parse(R"({"a":2.0,"b":null,"c":true,"d":"x\"y\n\u0001","e":-7,"f":[]})")));
  ASSERT_TRUE(body.value(nlohmann::json::object()));
  body.endArray();
  body.key("big").largeText(big);
  body.key("odd").largeText("needs \"escapes\"");
  body.key("bad utf-8")
      .text(
          "a\xff"
          "b");
  // This integer is odd and above 2^53, so a trip through a double would change its last digit.
  body.key("n").integer(18446744073709551LL).key("t").boolean(false).key("z").null();
  body.endObject();

  // The stray byte 0xff comes out as EF BF BD, which is U+FFFD in UTF-8.
  EXPECT_EQ(body.str(), R"({"rows":[{"a":2,"b":null,"c":true,"d":"x\"y\n\u0001","e":-7,"f":[]},{}],"big":")" + big +
                            R"(","odd":"needs \"escapes\"","bad utf-8":"a)"
                            "\xef\xbf\xbd"
                            R"(b","n":18446744073709551,"t":false,"z":null})");
  // The large text is sent from where it is, not copied.
  auto pieces = body.pieces();
  // The pieces are the JSON before the big text, the text itself and the rest. The text that needs
  // escapes is no piece of its own.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[1].data(), big.data());
  EXPECT_FALSE(body.value(nlohmann::json(std::nan(""))));
}

}  // namespace
}  // namespace kl::api
