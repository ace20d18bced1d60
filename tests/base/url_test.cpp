/*
 * Checks how a URL is split into parts, refused when malformed and written back, and how single
 * pieces of text are escaped and decoded. Parsing gives an object whose host, path and query stay
 * in their written form; the escaping helpers work on plain strings and need no parsed URL.
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include "support/result.h"

namespace kl {
namespace {

TEST(Url, ParsesTheParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* userinfo;
    const char* host;
    const char* hostname;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
  };
  // The scheme is lower-cased but the host keeps its case. The brackets of an IPv6 address belong
  // to host and are dropped by hostname(). %2F stays escaped in the path, since decoding it would
  // look like a separator. Text with neither scheme nor leading slashes is all path.
  const Case cases[] = {
      {"HTTPS://Api.Example.com:8443/v1/x?a=1&b=2#top", "https", "", "Api.Example.com:8443", "Api.Example.com", "8443",
       "/v1/x", "a=1&b=2", "top"},
      {"http://user:pw@127.0.0.1", "http", "user:pw", "127.0.0.1", "127.0.0.1", "", "", "", ""},
      {"https://[::1]:9/p", "https", "", "[::1]:9", "::1", "9", "/p", "", ""},
      {"https://h/a%2Fb", "https", "", "h", "h", "", "/a%2Fb", "", ""},
      {"example.com/x", "", "", "", "", "", "example.com/x", "", ""},
      {"//host/x", "", "", "host", "host", "", "/x", "", ""},
      {"mailto:a@b", "mailto", "", "", "", "", "a@b", "", ""},
  };
  for (const Case& c : cases) {
    auto url = parseUrl(c.text);
    ASSERT_OK(url) << c.text;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->userinfo, c.userinfo) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->hostname(), c.hostname) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->query, c.query) << c.text;
    EXPECT_EQ(url->fragment, c.fragment) << c.text;
  }
}

TEST(Url, RefusesWhatIsNoUrl) {
  // A broken escape is refused in the path (%zz) and in the fragment (%4) alike, and so are
  // control characters such as a line feed or 7F.
  for (const char* bad : {":foo", "https://h:80a/", "https://ho st/", "https://[::1/", "https://h/%zz", "http://h/\n",
                          "https://h\x7f/", "https://h/#%4", "a b:c/d"}) {
    EXPECT_FALSE(parseUrl(bad).has_value()) << bad;
  }
}

TEST(Url, WritesBack) {
  // Existing escapes are not escaped a second time: a%20b stays, while a raw space becomes %20.
  for (auto [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
           {"HTTPS://h:1/a%20b?x=1&y=%26#f", "https://h:1/a%20b?x=1&y=%26#f"},
           {"https://h/a b\"<>", "https://h/a%20b%22%3C%3E"},
           {"https://u@h", "https://u@h"},
       }) {
    auto url = parseUrl(in);
    ASSERT_TRUE(url.has_value()) << in;
    EXPECT_EQ(url->toString(), out) << in;
  }
}

TEST(Url, Escapes) {
  EXPECT_EQ(escapePathSegment("a/b c?d;e,f"), "a%2Fb%20c%3Fd%3Be%2Cf");
  EXPECT_EQ(escapePathSegment("AZaz09-_.~$&+:=@"), "AZaz09-_.~$&+:=@");
  EXPECT_EQ(escapePathSegment("K\xc3\xbc"), "K%C3%BC");
  // A query writes a space as +, so a real + has to become %2B; a path segment uses %20 and may
  // keep its +.
  EXPECT_EQ(escapeQuery("two words&x=y+z/~"), "two+words%26x%3Dy%2Bz%2F~");
  // Names come out sorted: q is given first, yet limit is written first. Values under one name
  // keep their order.
  EXPECT_EQ(encodeQuery({{"q", {"a b"}}, {"limit", {"5"}}}), "limit=5&q=a+b");
  EXPECT_EQ(encodeQuery({{"k", {"1", "2"}}}), "k=1&k=2");
  EXPECT_EQ(encodeQuery({}), "");
}

TEST(Url, Unescapes) {
  // The flag says whether + means a space, as it does in a query; with false it stays a plus.
  EXPECT_EQ(unescape("a%2Fb+c%c3%BC", false), "a/b+c\xc3\xbc");
  EXPECT_EQ(unescape("a+b", true), "a b");
  for (std::string_view broken : {"%", "%4", "%g0", "a%2"}) EXPECT_EQ(unescape(broken, true), std::nullopt) << broken;

  struct Case {
    std::string_view query, name;
    std::optional<std::string> value;  // nothing: a broken escape
  };
  // The first match wins, and names are decoded before they are compared, so %71 finds q. A
  // missing name and a name without a value both give empty text. A broken value spoils only a
  // lookup of its own name.
  Case cases[] = {
      {"q=two+words&q=second", "q", "two words"},
      {"limit=5&q=%C3%BC", "q", "\xc3\xbc"},
      {"%71=by+escaped+name", "q", "by escaped name"},
      {"q", "q", ""},
      {"other=1", "q", ""},
      {"", "q", ""},
      {"x=%zz&q=fine", "q", "fine"},
      {"q=%zz", "q", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = queryValue(c.query, c.name);
    // The fallback turns an unexpected nothing into a readable mismatch.
    if (c.value)
      EXPECT_EQ(got.value_or("<error>"), *c.value) << c.query;
    else
      EXPECT_FALSE(got) << c.query;
  }
}

}  // namespace
}  // namespace kl
