/*
 * Decodes, encodes, trims, case-maps and quotes UTF-8 text, and measures how deep JSON nests.
 * Functions that read UTF-8 by character walk it with decodeUtf8, which must be given a position
 * inside the text and moves it by at least one byte, so their loops end. An invalid byte shows as
 * U+FFFD with an advance of one; a real U+FFFD takes three bytes, and mapText and quote rely on
 * that difference. Case mapping and isPrint search constant sorted tables, so nothing here keeps
 * state between calls.
 */
#include "base/text.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "base/unicode_tables.h"

namespace kl {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

char32_t lookup(std::span<const unicode::CodePair> table, char32_t cp) {
  auto it = std::lower_bound(table.begin(), table.end(), cp,
                             [](const unicode::CodePair& p, char32_t c) { return p.first < c; });
  // lower_bound stops at the first entry not below cp, which may belong to a later code point, so
  // the match is tested before its image is used.
  return it != table.end() && it->first == cp ? it->second : cp;
}

template <char32_t (*Map)(char32_t)>
std::string mapText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    char32_t cp = decodeUtf8(text, pos);
    if (cp == kReplacement && pos - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80) {
      out.push_back(text[start]);  // keep bytes that are not UTF-8 as they are
      continue;
    }
    appendUtf8(out, Map(cp));
  }
  return out;
}

}  // namespace

// Each failure steps over one byte only, so decoding resumes at the very next byte: a cut-off E2
// 82 gives two U+FFFD, one for each byte.
char32_t decodeUtf8(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int length;
  char32_t cp;
  char32_t minimum;
  // C0 and C1 could only begin overlong forms, bytes from F5 up only values past U+10FFFF, and 80
  // to BF only continue a sequence, so none of them may lead.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // Must come before the loop, which reads length - 1 bytes after pos unchecked.
  if (pos + length > s.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC runs 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The bit pattern alone lets through overlong forms (E0 80 80 gives 0, below 0x800), surrogates
  // (ED A0 80 gives 0xD800) and values past the end (F4 90 80 80 gives 0x110000).
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: one to three bytes give one unit, four bytes give two.
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t cp = decodeUtf8(utf8, pos);
    if (cp >= 0x10000) {
      // The 20 bits left are split in halves: U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string toUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      // The low half is used up; read again, it would add a U+FFFD.
      ++i;
    }
    appendUtf8(out, cp);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  // The char8_t element type is what makes path read the bytes as UTF-8; the cast changes no byte.
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

bool isSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The result is a view into text and lives no longer than its storage. Invalid bytes decode to
// U+FFFD, which is no space, so they are kept.
std::string_view trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!isSpace(decodeUtf8(text, next))) break;
    begin = next;
  }
  size_t end = begin;
  // Scans forward to the end and remembers where the last non-space character stopped: " a b "
  // gives begin 1 and end 4. Text of spaces only leaves end at begin, an empty view.
  for (size_t pos = begin; pos < text.size();) {
    if (!isSpace(decodeUtf8(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

char32_t toLower(char32_t cp) { return lookup(unicode::lowerPairs, cp); }
char32_t toUpper(char32_t cp) { return lookup(unicode::upperPairs, cp); }
char32_t foldCase(char32_t cp) { return lookup(unicode::foldPairs, cp); }

// The cast picks the code point overload, since the bare name also means the string one.
std::string toLower(std::string_view text) { return mapText<static_cast<char32_t (*)(char32_t)>(toLower)>(text); }
std::string toUpper(std::string_view text) { return mapText<static_cast<char32_t (*)(char32_t)>(toUpper)>(text); }
std::string foldCase(std::string_view text) { return mapText<static_cast<char32_t (*)(char32_t)>(foldCase)>(text); }

// Folding maps one code point to one, so strings with different numbers of characters never match.
// Invalid bytes pass through unchanged and match only themselves.
bool equalFold(std::string_view a, std::string_view b) { return foldCase(a) == foldCase(b); }

bool isPrint(char32_t cp) {
  if (cp == 0x20) return true;
  // Finds the first run that starts after cp; the run before it is the only one that can hold cp,
  // as long as runs are sorted and do not overlap.
  auto it = std::upper_bound(unicode::printRanges.begin(), unicode::printRanges.end(), cp,
                             [](char32_t c, const unicode::CodePair& r) { return c < r.first; });
  // cp lies before the first run, and stepping back from begin is not allowed.
  if (it == unicode::printRanges.begin()) return false;
  --it;
  return cp <= it->second;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    char32_t cp = decodeUtf8(text, pos);
    if (cp == kReplacement && pos - start == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[start]));
      continue;
    }
    // Each continue belongs to the outer loop, so an escaped character skips the printing step
    // below.
    switch (cp) {
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (isPrint(cp)) {
      out.append(text.substr(start, pos - start));
    } else if (cp < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else if (cp < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
    }
  }
  out.push_back('"');
  return out;
}

// Works on bytes: those of a multi-byte UTF-8 character are all 0x80 or more and can't pass for a
// quote or bracket. It counts only and does not check that the JSON is well formed.
bool jsonNestsDeeperThan(std::string_view json, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (inString) {
      // Skips the escaped byte, so \" does not end the string and a bracket after it is not
      // counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Exactly limit levels are allowed: "[[]]" passes with limit 2 and is reported with limit 1
      // at the second bracket.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace kl
