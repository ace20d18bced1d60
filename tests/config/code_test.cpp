/*
 * Checks the parsing of a pasted connection code, which is the prefix klpush1. and the URL-safe
 * Base64 of a JSON object with the texts a, u, t and k. One test pairs accepted texts with the
 * values they give; the other runs through defects that must all end in the same sentence. Both
 * build their codes from JSON with the helper below and then alter the finished text.
 */
#include "config/code.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/result.h"

namespace kl::config {
namespace {

const char* const kNotACode =
    "that is not a Kerfloom connection code. In Kerfloom open Settings, Cabinet Vision, press Create connection code, "
    "and paste the whole code here";

std::string code(std::string_view json) { return "klpush1." + base64UrlEncode(json); }

TEST(ParseCode, Accepts) {
  struct Case {
    std::string text;
    Code want;
  };
  const std::string good = R"({"a":"https://api.kerfloom.test","u":"https://app.kerfloom.test","t":"t1","k":"k1"})";
  const Code plain{"https://api.kerfloom.test", "https://app.kerfloom.test", "t1", "k1"};
  const Case cases[] = {
      {code(good), plain},
      {" \t\r\n" + code(good) + "\r\n ", plain},
      {code(good) + "==", plain},
      {code(good) + "\r\n==", plain},
      // Line breaks inside the body are skipped.
      {code(good).insert(20, "\r\n").insert(40, "\n"), plain},
      {code(R"({"a":"HTTPS://api.kerfloom.test:8443/v1/x?y#z","u":"https://App.Kerfloom.test/","t":"t1","k":"k1"})"),
       {"https://api.kerfloom.test:8443", "https://App.Kerfloom.test", "t1", "k1"}},
      {code(R"({"a":"https://u:p@h//","u":"https://h:1///","t":" t ","k":"a key with spaces","x":[1]})"),
       {"https://h", "https://h:1", " t ", "a key with spaces"}},
      {code(R"({"a":"http://localhost:8080","u":"http://127.0.0.1:1/app","t":"t","k":"k"})"),
       {"http://localhost:8080", "http://127.0.0.1:1", "t", "k"}},
      {code(R"({"a":"https://[::1]:9","u":"http://localhost","t":"t","k":"k"})"),
       {"https://[::1]:9", "http://localhost", "t", "k"}},
  };
  for (const Case& c : cases) {
    auto got = ParseCode(c.text);
    ASSERT_OK(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseCode, RefusesEveryDefectWithOneSentence) {
  // Builds a code with sound Base64 around the given values, so a refusal comes from the values
  // themselves. The doubled braces are literal braces to fmt.
  auto with = [](std::string_view a, std::string_view u, std::string_view t = "t", std::string_view k = "k") {
    return code(fmt::format(R"({{"a":"{}","u":"{}","t":"{}","k":"{}"}})", a, u, t, k));
  };
  const std::string good = with("https://a.test", "https://u.test");
  std::string standardAlphabet =
      "klpush1." + base64Encode(R"({"a":"https://a.test","u":"https://u.test","t":"?>>","k":"k"})");
  // Without a + or / the text would not show the standard alphabet at all, and its case below
  // would prove nothing about it.
  ASSERT_NE(standardAlphabet.find_first_of("+/"), std::string::npos);
  const std::string cases[] = {
      "",
      "klpush1.",
      "klpush1",
      "KLPUSH1." + good.substr(8),
      "klpush2." + good.substr(8),
      standardAlphabet,
      good.substr(0, 20) + " " + good.substr(20),
      good.substr(0, good.size() - 1),  // leftover bits
      good + "=\n=",
      code("not json"),
      code("[1,2]"),
      code(R"("text")"),
      code(R"({"a":"https://a.test","u":"https://u.test","t":"t","k":5})"),
      code(R"({"a":"https://a.test","u":"https://u.test","t":"t"})"),
      with("https://a.test", "https://u.test", "", "k"),
      with("https://a.test", "https://u.test", "t", ""),
      with("https://a.test", ""),
      with("", "https://u.test"),
      with("a.test", "https://u.test"),
      with("https://a.test", "/"),
      with("http://a.test", "https://u.test"),
      with("http://LOCALHOST", "https://u.test"),
      with("http://127.0.0.2", "https://u.test"),
      with("http://[::1]:80", "https://u.test"),
      with("ftp://a.test", "https://u.test"),
      with("https://a.test", "https://u.test:port"),
      with("https://a test", "https://u.test"),
  };
  for (const std::string& text : cases) {
    auto got = ParseCode(text);
    ASSERT_ERROR(got, kNotACode) << text;
  }
}

}  // namespace
}  // namespace kl::config
