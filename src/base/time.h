#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kl {

using Nanoseconds = std::chrono::sys_time<std::chrono::nanoseconds>;

// A point in time (1678 to 2261, as nanoseconds allow) with the UTC offset it is
// written in. Where a time may be missing, callers hold a std::optional<Time>.
struct Time {
  Nanoseconds utc{};
  std::chrono::seconds offset{0};

  bool operator==(const Time&) const = default;
};

// The system's offset from UTC at that instant.
std::chrono::seconds localOffset(Nanoseconds at);

// The current time with the local offset.
Time now();
Time localTime(Nanoseconds at);

// "2025-03-14T09:26:53+01:00", or a final "Z" for offset zero.
std::string formatRFC3339(const Time& t);
// As above with up to nine fractional digits, trailing zeros dropped
// ("2025-03-14T09:26:53.25+01:00").
std::string formatRFC3339Nano(const Time& t);
std::optional<Time> parseRFC3339(std::string_view text);

}  // namespace kl
