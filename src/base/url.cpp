/*
 * Splits URL text into a Url, writes it back, and escapes and decodes its pieces. parseUrl cuts
 * one shrinking view in a fixed order: fragment, scheme, query, authority, path; each cut relies
 * on the earlier ones having removed their delimiters. The parts stay escaped in Url, so toString
 * must not escape them again, while unescape and queryValue decode on demand. hostname and port
 * lean on the host form that checkHost accepted. readsAsParsed needs the same text that parseUrl
 * was given, together with its result.
 */
#include "base/url.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace kl {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHexDigit(char c) { return hexValue(c) >= 0; }
bool isUnreserved(char c) { return isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

bool isControl(char c) {
  // Where char is signed, a byte of 0x80 or more is negative and would count as below 0x20 without
  // the cast.
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// Every "%" must start an escape of two hex digits.
bool validEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

// What a host name may hold besides letters, digits and bytes of non-ASCII text.
bool isHostChar(char c) {
  if (isUnreserved(c) || static_cast<unsigned char>(c) >= 0x80) return true;
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// An empty port passes, so "host:" is accepted.
bool validPort(std::string_view port) {
  for (char c : port) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

Result<> checkHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return fail("missing \"]\" in host");
    std::string_view rest = host.substr(close + 1);
    // After the bracket only a colon and digits may follow, or nothing.
    if (!rest.empty() && (rest[0] != ':' || !validPort(rest.substr(1)))) {
      return fail("invalid port {} after host", quote(rest));
    }
    for (char c : host.substr(1, close - 1)) {
      if (!isHexDigit(c) && c != ':' && c != '.') return fail("invalid character {} in host name", quote({&c, 1}));
    }
    return {};
  }
  std::string_view name = host;
  // Splits at the last colon. An earlier one stays in the name, where isHostChar refuses it, so
  // "a:b:80" fails and an IPv6 address needs its brackets.
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validPort(host.substr(colon + 1))) return fail("invalid port {} after host", quote(host.substr(colon)));
    name = host.substr(0, colon);
  }
  for (char c : name) {
    if (!isHostChar(c)) return fail("invalid character {} in host name", quote({&c, 1}));
  }
  return {};
}

// What may stand unescaped in a path or fragment written back.
bool keepInPath(char c) {
  // "%" stays because the stored path and fragment already hold escapes; escaping it would turn
  // %20 into %2520.
  return isUnreserved(c) || std::string_view("!$&'()*+,;=:@/%").find(c) != std::string_view::npos;
}

// Works byte by byte, so a non-ASCII character becomes one escape for each of its UTF-8 bytes: é
// is C3 A9 and gives %C3%A9.
std::string escapeWith(std::string_view text, bool (*keep)(char)) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (keep(c)) {
      out.push_back(c);
    } else {
      auto u = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// Unlike keepInPath this takes raw text, so "/" and "%" are escaped: "a/b" becomes "a%2Fb" and
// can't start a new segment.
bool keepInSegment(char c) { return isUnreserved(c) || std::string_view("$&+:=@").find(c) != std::string_view::npos; }

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  // Checked over the whole text first, so the steps below need not look for control characters.
  for (char c : text) {
    if (isControl(c)) return fail("parse {}: invalid control character in URL", quote(text));
  }
  auto bad = [&](const Error& why) { return fail(wrap(why, "parse {}", quote(text))); };
  Url url;
  std::string_view rest = text;
  // The fragment goes first because it may hold any other delimiter: "a?b#c?d" has the query "b"
  // and the fragment "c?d".
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (!validEscapes(url.fragment)) return bad(Error("invalid URL escape in fragment"));
  }
  // A scheme is a letter followed by letters, digits, "+", "-" or "." up to the first ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return bad(Error("missing protocol scheme"));
      url.scheme = toLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
      break;
    }
    bool schemeChar = isAsciiAlpha(c) || (i > 0 && (isAsciiDigit(c) || c == '+' || c == '-' || c == '.'));
    // A character no scheme may hold ends the search with rest untouched, so "a/b:c" is a relative
    // path.
    if (!schemeChar) break;
  }
  // The query is not checked for escapes here; queryValue reports a broken one when it decodes the
  // value asked for.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (url.scheme.empty()) {
    size_t slash = rest.find('/');
    // Reached by text such as "1a:b", whose start is no valid scheme. "//host:80" passes, as the
    // part before its first slash is empty.
    if (rest.substr(0, slash).find(':') != std::string_view::npos) {
      return bad(Error("first path segment in URL cannot contain colon"));
    }
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    size_t end = authority.find('/');
    // substr throws for a start past the end, so an authority without a slash needs its own case.
    // rest must be taken before authority is shortened.
    rest = end == std::string_view::npos ? std::string_view() : authority.substr(end);
    authority = authority.substr(0, end);
    // The last "@" divides, so "a@b@h" has the user part "a@b" and the host "h".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      if (!validEscapes(url.userinfo)) return bad(Error("invalid URL escape in user information"));
    }
    if (auto r = checkHost(authority); !r) return bad(r.error());
    url.host = authority;
    url.hasAuthority = true;
  }
  if (!validEscapes(rest)) return bad(Error("invalid URL escape in path"));
  url.path = rest;
  return url;
}

std::string Url::hostname() const {
  std::string_view h = host;
  // checkHost made sure of the closing bracket: in "[::1]:80" it is at 4, so three characters from
  // 1 give "::1".
  if (h.starts_with('[')) return std::string(h.substr(1, h.find(']') - 1));
  return std::string(h.substr(0, h.rfind(':')));
}

std::string Url::port() const {
  std::string_view h = host;
  // Starts at the closing bracket so that the colons inside an IPv6 address are not taken for the
  // port's.
  size_t from = h.starts_with('[') ? h.find(']') : 0;
  size_t colon = h.find(':', from);
  return colon == std::string_view::npos ? std::string() : std::string(h.substr(colon + 1));
}

std::string Url::toString() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (hasAuthority) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host;
    // Keeps a path set without its slash from running into the host; parseUrl itself leaves a path
    // after an authority empty or starting with "/".
    if (!path.empty() && !path.starts_with('/')) out += '/';
  }
  out += escapeWith(path, keepInPath);
  if (!query.empty()) out += "?" + query;
  if (!fragment.empty()) out += "#" + escapeWith(fragment, keepInPath);
  return out;
}

std::string escapePathSegment(std::string_view text) { return escapeWith(text, keepInSegment); }

std::string escapeQuery(std::string_view text) {
  // Spaces survive this pass and turn into "+" only after a real "+" has become %2B: "a b+c" gives
  // "a+b%2Bc".
  std::string out = escapeWith(text, [](char c) { return isUnreserved(c) || c == ' '; });
  for (char& c : out) {
    if (c == ' ') c = '+';
  }
  return out;
}

std::string encodeQuery(const Query& query) {
  std::string out;
  for (const auto& [name, values] : query) {
    for (const std::string& value : values) {
      // Each pair writes at least "=", so out is empty only before the first one. A name without
      // values writes nothing.
      if (!out.empty()) out += '&';
      out += escapeQuery(name) + "=" + escapeQuery(value);
    }
  }
  return out;
}

std::optional<std::string> unescape(std::string_view text, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // A decoded byte is not looked at again, so %2B (2 * 16 + 11 = 43) stays "+" even when
      // plusIsSpace is set.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::string> queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Without the npos case amp + 1 would wrap to 0 and the last pair would be read forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), true);
    // Names are compared decoded. A name with a broken escape is passed over, so it can't fail a
    // search for another.
    if (!key || *key != name) continue;
    // Only the first "=" divides, so "a=b=c" gives "b=c". A name without "=" gives an empty value,
    // which callers can't tell from a missing name.
    auto value = unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!value) return fail("the query value {} holds a broken escape", name);
    return *value;
  }
  return std::string();
}

bool readsAsParsed(std::string_view text, const Url& url) {
  for (size_t i = 0; i < text.size();) {
    char32_t c = decodeUtf8(text, i);
    bool space = c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
                 c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
    // decodeUtf8 gives U+FFFD for an invalid byte, so this also refuses text that is not valid
    // UTF-8.
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == '\\' || c == 0xFFFD || space) return false;
  }
  if (!url.hasAuthority || !url.userinfo.empty()) return false;
  // hasAuthority means that "//" is there, and a scheme holds no slash, so the first "//" starts
  // the authority.
  size_t start = text.find("//") + 2;
  // This text still has its query and fragment, so "?" and "#" end the authority too. When none is
  // found, substr cuts the length to what is left.
  std::string_view authority = text.substr(start, text.find_first_of("/?#", start) - start);
  if (authority.find('@') != std::string_view::npos) return false;
  std::string name = url.hostname();
  // An IPv6 literal fails here because of its colons, and an empty host is refused as well.
  return !name.empty() &&
         std::ranges::all_of(name, [](char c) { return isAsciiAlpha(c) || isAsciiDigit(c) || c == '.' || c == '-'; });
}

}  // namespace kl
