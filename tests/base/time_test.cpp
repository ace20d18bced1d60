/*
 * Checks that times are written and read as RFC 3339 text with their own offset, and that
 * malformed text is refused.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace kl {
namespace {

using namespace std::chrono;

// Takes the local clock time and subtracts the offset to get UTC: 09:26:53 at +60 minutes is
// stored as 08:26:53.
Time at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns, minutes offset) {
  auto local = sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
  return Time{local - offset, offset};
}

TEST(Time, FormatsWithFixedOffsets) {
  struct Case {
    Time t;
    const char* seconds;
    const char* nano;
  };
  // The short form drops the fraction and the long one only its trailing zeros: 250000000 ns is
  // written as .25, and 1000 ns as .000001.
  const Case cases[] = {
      {at(2025, 3, 14, 9, 26, 53, 0, minutes(60)), "2025-03-14T09:26:53+01:00", "2025-03-14T09:26:53+01:00"},
      {at(2025, 3, 14, 9, 26, 53, 250000000, minutes(0)), "2025-03-14T09:26:53Z", "2025-03-14T09:26:53.25Z"},
      {at(1999, 12, 31, 23, 59, 59, 123456789, -minutes(5 * 60 + 30)), "1999-12-31T23:59:59-05:30",
       "1999-12-31T23:59:59.123456789-05:30"},
      {at(2026, 1, 2, 3, 4, 5, 1000, minutes(13 * 60 + 45)), "2026-01-02T03:04:05+13:45",
       "2026-01-02T03:04:05.000001+13:45"},
      {Time{}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatRFC3339(c.t), c.seconds);
    EXPECT_EQ(formatRFC3339Nano(c.t), c.nano);
    EXPECT_EQ(parseRFC3339(c.nano), c.t) << c.nano;
  }
}

TEST(Time, ParseRefusesMalformedTexts) {
  // Also refused are well-formed texts with impossible values, such as 30 February or hour 24, and
  // a fraction of ten digits, one more than nanoseconds can hold.
  for (const char* bad :
       {"", "2025-03-14", "2025-03-14 09:26:53Z", "2025-03-14T09:26:53", "2025-13-14T09:26:53Z", "2025-02-30T09:26:53Z",
        "2025-03-14T24:00:00Z", "2025-03-14T09:26:53.Z", "2025-03-14T09:26:53.1234567891Z", "2025-03-14T09:26:53+0100",
        "2025-03-14T09:26:53Zx", "0001-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parseRFC3339(bad).has_value()) << bad;
  }
}

TEST(Time, NowCarriesTheLocalOffset) {
  Time t = now();
  // The offset is looked up for that very instant, since daylight saving changes it during the
  // year.
  EXPECT_EQ(t.offset, localOffset(t.utc));
}

}  // namespace
}  // namespace kl
