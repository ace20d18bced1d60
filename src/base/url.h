#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kl {

// An absolute or relative URL split into its parts. Parsing follows the usual
// rules of web addresses: the scheme is brought to lower case, everything else is
// kept as written.
struct Url {
  std::string scheme;    // lower case; empty for a relative reference
  std::string userinfo;  // before "@" in the authority, without the "@"
  std::string host;      // with its port, as written; IPv6 literals keep their brackets
  std::string path;      // as written, escapes included
  std::string query;     // after "?", as written
  std::string fragment;  // after "#", as written
  bool hasAuthority = false;

  // The host without its port (and without the brackets of an IPv6 literal).
  std::string hostname() const;
  // The port's digits, empty when none was given.
  std::string port() const;

  // The URL written back, with what may not stand in a path or fragment escaped.
  std::string toString() const;
};

Result<Url> parseUrl(std::string_view text);

// Percent-encodes `text` as one path segment: letters, digits and - _ . ~ $ & + : = @
// stay, every other byte becomes "%" and two upper-case hex digits.
std::string escapePathSegment(std::string_view text);

// Percent-encodes `text` for a query: letters, digits and - _ . ~ stay, a space
// becomes "+".
std::string escapeQuery(std::string_view text);

// Names with their values, written as a query: name=value pairs joined by "&",
// names sorted, each name and value escaped with escapeQuery.
using Query = std::map<std::string, std::vector<std::string>>;
std::string encodeQuery(const Query& query);

// Percent-decoding; `plusIsSpace` for form encoding. Nothing for a broken escape.
std::optional<std::string> unescape(std::string_view text, bool plusIsSpace);

// The first value of `name` in a query, form-decoded; empty when missing, an error
// when that value holds a broken escape.
Result<std::string> queryValue(std::string_view query, std::string_view name);

// Whether a browser goes where parseUrl's reading of `text` says. A browser takes a
// backslash for a slash, so in "https://evil.test\@app.kerfloom.test/" what parseUrl
// reads as a user part is the host to a browser; it drops white space and control
// characters or reads them its own way; and it may map a host of anything but
// letters, digits, dots and dashes to another one.
bool readsAsParsed(std::string_view text, const Url& url);

}  // namespace kl
