/*
 * Reads dates and times that a driver hands over as text. The small readers each take their part
 * off the front of one shared string view and fill their fields of one SqlDateTime; parseDateText
 * chains them in the order the type prints its parts. A reader that fails may already have taken
 * characters or set fields, so the whole result is then dropped.
 */
#include "sys/odbc/date_text.h"

#include "base/text.h"

namespace kl::sys::odbc {
namespace {

// Reads exactly `digits` ASCII digits.
bool number(std::string_view& text, size_t digits, int& out) {
  if (text.size() < digits) return false;
  out = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (!isAsciiDigit(text[i])) return false;
    out = out * 10 + (text[i] - '0');
  }
  text.remove_prefix(digits);
  return true;
}

bool literal(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool date(std::string_view& text, SqlDateTime& t) {
  return number(text, 4, t.year) && literal(text, '-') && number(text, 2, t.month) && literal(text, '-') &&
         number(text, 2, t.day) && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31;
}

// "hh:mm:ss" with up to nine digits of fraction.
bool time(std::string_view& text, SqlDateTime& t) {
  if (!(number(text, 2, t.hour) && literal(text, ':') && number(text, 2, t.minute) && literal(text, ':') &&
        number(text, 2, t.second) && t.hour < 24 && t.minute < 60 && t.second < 60))
    return false;
  if (!literal(text, '.')) return true;
  // The first digit is worth 100,000,000 ns and each further one a tenth of that, so short
  // fractions need no padding: ".1234567" gives 123456700.
  std::uint32_t scale = 100000000;
  size_t digits = 0;
  while (!text.empty() && isAsciiDigit(text.front())) {
    if (++digits > 9) return false;
    t.nanosecond += static_cast<std::uint32_t>(text.front() - '0') * scale;
    scale /= 10;
    text.remove_prefix(1);
  }
  // A point with no digit after it is refused.
  return digits > 0;
}

bool offset(std::string_view& text, SqlDateTime& t) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  int sign = text.front() == '-' ? -1 : 1;
  text.remove_prefix(1);
  int hours = 0, minutes = 0;
  if (!(number(text, 2, hours) && literal(text, ':') && number(text, 2, minutes) && hours <= 14 && minutes < 60))
    return false;
  // The sign applies to hours and minutes together: "-05:30" gives -330.
  t.offsetMinutes = sign * (hours * 60 + minutes);
  return true;
}

}  // namespace

bool isTextOnDownLevel(std::string_view type) {
  return type == "date" || type == "time" || type == "datetime2" || type == "datetimeoffset";
}

std::optional<SqlDateTime> parseDateText(std::string_view type, std::string_view text) {
  SqlDateTime t;
  bool ok = false;
  if (type == "date") {
    ok = date(text, t);
  } else if (type == "time") {
    ok = time(text, t);
  } else if (type == "datetime2") {
    ok = date(text, t) && literal(text, ' ') && time(text, t);
  } else if (type == "datetimeoffset") {
    ok = date(text, t) && literal(text, ' ') && time(text, t) && literal(text, ' ') && offset(text, t);
  }
  // An unknown type leaves ok false, and text left over after a good value, such as a time behind
  // a plain date, is refused too.
  if (!ok || !text.empty()) return std::nullopt;
  return t;
}

}  // namespace kl::sys::odbc
