/*
 * Writes and reads RFC 3339 times. A Time holds the UTC instant and the offset it is shown in:
 * writing adds the offset to get the local date and clock, and parsing subtracts it again. Parsing
 * is strict and gives nothing for text that does not match to the last character.
 */
#include "base/time.h"

#include <fmt/format.h>

namespace kl {
namespace {

using namespace std::chrono;

std::string format(const Time& t, bool fraction) {
  auto local = t.utc + t.offset;
  // Rounding down, not toward zero, keeps the time of day positive before 1970: one second before
  // it is 23:59:59 on 1969-12-31.
  auto day = floor<days>(local);
  year_month_day ymd(day);
  hh_mm_ss hms(floor<nanoseconds>(local - day));
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (fraction && hms.subseconds().count() != 0) {
    // Padded to nine digits before the trailing zeros go: 5,000,000 ns becomes "005000000" and
    // then "005".
    std::string digits = fmt::format("{:09}", hms.subseconds().count());
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  if (t.offset == seconds(0)) return out + "Z";
  auto minutesEast = duration_cast<minutes>(t.offset).count();
  char sign = minutesEast < 0 ? '-' : '+';
  // The sign is taken off before the division, so -90 minutes gives "-01:30".
  if (minutesEast < 0) minutesEast = -minutesEast;
  return out + fmt::format("{}{:02}:{:02}", sign, minutesEast / 60, minutesEast % 60);
}

// Reads exactly `count` digits and refuses to run past the end. `value` is meaningful only when
// the result is true.
bool digits(std::string_view s, size_t pos, size_t count, int& value) {
  if (pos + count > s.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Time localTime(Nanoseconds at) { return Time{at, localOffset(at)}; }

Time now() { return localTime(time_point_cast<nanoseconds>(system_clock::now())); }

std::string formatRFC3339(const Time& t) { return format(t, false); }
std::string formatRFC3339Nano(const Time& t) { return format(t, true); }

std::optional<Time> parseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The length is tested before the separators are indexed; 20 is the shortest form, 19 characters
  // of date and clock plus "Z".
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  size_t pos = 19;
  long long nanos = 0;
  if (s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t count = pos - start;
    if (count == 0 || count > 9) return std::nullopt;
    // Missing digits count as zeros, so ".25" becomes 250,000,000 ns.
    for (size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < count ? s[start + i] - '0' : 0);
  }
  seconds offset{0};
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = hours(oh) + minutes(om);
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // Outside these years the nanoseconds since 1970 do not fit in 64 bits.
  if (!ymd.ok() || y < 1678 || y > 2261 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  auto local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) + nanoseconds(nanos);
  // 12:00 at +02:00 is stored as 10:00 UTC, with the offset kept for writing it back.
  return Time{local - offset, offset};
}

}  // namespace kl
