#pragma once

#include <map>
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

}  // namespace kl
