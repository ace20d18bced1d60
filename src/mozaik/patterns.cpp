/*
 * Takes file and folder names apart from the front: consume and digits each cut a matched piece
 * off a view, and a name passes only if the whole of it fits. The two room number parsers fold the
 * full name first and return only digits. The render folder and viewer parsers read the name as
 * given, so the texts they return keep their letter case.
 */
#include "mozaik/patterns.h"

#include "base/text.h"

namespace kl::mozaik {
namespace {

bool consume(std::string_view& s, std::string_view word) {
  // On a mismatch `s` stays as it was, which lets a caller try another word at the same place.
  if (!s.starts_with(word)) return false;
  s.remove_prefix(word.size());
  return true;
}

// One or more digits from the front of `s`.
std::optional<std::string_view> digits(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isAsciiDigit(s[n])) ++n;
  if (n == 0) return std::nullopt;
  std::string_view d = s.substr(0, n);
  s.remove_prefix(n);
  return d;
}

// Counts the whole run of digits from `from`, which may be longer than the caller needs.
size_t countDigits(std::string_view s, size_t from) {
  size_t n = from;
  while (n < s.size() && isAsciiDigit(s[n])) ++n;
  return n - from;
}

}  // namespace

std::optional<std::string> roomFileNumber(std::string_view name) {
  std::string folded = foldCase(name);
  std::string_view s = folded;
  if (!consume(s, "room")) return std::nullopt;
  auto number = digits(s);
  // What follows the digits must be exactly the ending: "Room007.des" gives "007", while
  // "Room7b.des" and "Room.des" give nothing.
  if (!number || s != ".des") return std::nullopt;
  return std::string(*number);
}

std::optional<std::string> drawingRoomNumber(std::string_view name) {
  std::string folded = foldCase(name);
  std::string_view s = folded;
  if (!consume(s, "room")) return std::nullopt;
  auto number = digits(s);
  if (!number) return std::nullopt;
  // A failed "plan" leaves `s` in place for "elevation". In "room3elevation1_2.dxf" the 1 and the
  // 2 are checked and dropped, and 3 is returned.
  if (!consume(s, "plan")) {
    if (!consume(s, "elevation") || !digits(s) || !consume(s, "_") || !digits(s)) return std::nullopt;
  }
  if (s != ".dxf") return std::nullopt;
  return std::string(*number);
}

std::optional<RenderFolder> parseRenderFolder(std::string_view name) {
  // The time stamp: four digits, "-", two, "-", two, " T", then digits and hyphens.
  if (name.size() < 12 || countDigits(name, 0) < 4 || name[4] != '-' || countDigits(name, 5) < 2 || name[7] != '-' ||
      countDigits(name, 8) < 2 || name.substr(10, 2) != " T") {
    return std::nullopt;
  }
  // The ten characters of the date and the two of " T" are behind this position. A tail of " #3
  // Kitchen" after the stamp then gives room "3" and roomName "Kitchen".
  size_t pos = 12;
  size_t stampEnd = pos;
  while (stampEnd < name.size() && (isAsciiDigit(name[stampEnd]) || name[stampEnd] == '-')) ++stampEnd;
  if (stampEnd == pos) return std::nullopt;
  std::string_view rest = name.substr(stampEnd);
  if (!consume(rest, " #")) return std::nullopt;
  auto room = digits(rest);
  if (!room || !consume(rest, " ") || rest.empty() || rest.find('\n') != std::string_view::npos) return std::nullopt;
  return RenderFolder{std::string(*room), std::string(rest)};
}

std::optional<ViewerName> parseViewerName(std::string_view baseName) {
  auto prefix = foldedPrefix(baseName, "room ");
  if (!prefix) return std::nullopt;
  std::string_view rest = baseName.substr(*prefix);
  // The view holds no hyphen, so the separator is the last hyphen of the name.
  size_t hyphen = rest.rfind('-');
  // The bounds come before the indexing: at least one character and a space must stand before the
  // hyphen, and a space and one character after it. "Room 2 - Island - Top" splits into room "2 -
  // Island" and view "Top".
  if (hyphen == std::string_view::npos || hyphen < 2 || rest[hyphen - 1] != ' ' || hyphen + 2 >= rest.size() ||
      rest[hyphen + 1] != ' ') {
    return std::nullopt;
  }
  std::string_view room = rest.substr(0, hyphen - 1);
  std::string_view view = rest.substr(hyphen + 2);
  if (room.find('\n') != std::string_view::npos) return std::nullopt;
  return ViewerName{std::string(trimSpace(room)), std::string(trimSpace(view))};
}

std::optional<size_t> foldedPrefix(std::string_view text, std::string_view prefix) {
  // Each text has its own position, because two characters that fold alike can differ in their
  // UTF-8 length. The result therefore counts bytes of `text`, ready for substr, and an empty
  // prefix gives 0.
  size_t t = 0;
  size_t p = 0;
  while (p < prefix.size()) {
    if (t >= text.size()) return std::nullopt;
    char32_t a = decodeUtf8(text, t);
    char32_t b = decodeUtf8(prefix, p);
    if (foldCase(a) != foldCase(b)) return std::nullopt;
  }
  return t;
}

}  // namespace kl::mozaik
