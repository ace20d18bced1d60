#include <fmt/format.h>

#include "cv/reading.h"

namespace kl::cv {
namespace {

using sys::SqlDateTime;
using sys::SqlKind;

// RFC 3339 to the whole second: fractions are cut, not rounded. Without an offset
// the time is taken as UTC.
std::string timeText(const SqlDateTime& t) {
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  int offset = t.offsetMinutes.value_or(0);
  if (offset == 0) return text + "Z";
  char sign = offset < 0 ? '-' : '+';
  int magnitude = offset < 0 ? -offset : offset;
  return text + fmt::format("{}{:02}:{:02}", sign, magnitude / 60, magnitude % 60);
}

}  // namespace

std::optional<Value> reportValue(SqlKind kind, const sys::SqlValue& value) {
  // A type the client does not know is left out even when NULL; a NULL of a known
  // type is null, also where its values are not carried.
  if (kind == SqlKind::unknown) return std::nullopt;
  if (std::holds_alternative<sys::SqlNull>(value)) return Value(nullptr);
  switch (kind) {
    case SqlKind::decimal:
    case SqlKind::guid:
    case SqlKind::binary:
      return std::nullopt;
    default:
      break;
  }
  if (const bool* b = std::get_if<bool>(&value)) return Value(*b);
  if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return Value(*i);
  if (const double* d = std::get_if<double>(&value)) return Value(*d);
  if (const float* f = std::get_if<float>(&value)) return Value(static_cast<double>(*f));
  if (const std::string* s = std::get_if<std::string>(&value)) return Value(*s);
  if (const SqlDateTime* t = std::get_if<SqlDateTime>(&value)) return Value(timeText(*t));
  return std::nullopt;
}

}  // namespace kl::cv
