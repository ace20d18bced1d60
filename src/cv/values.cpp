#include <charconv>

#include "cv/reading.h"

namespace kl::cv {
namespace {

using sys::SqlDateTime;
using sys::SqlKind;

// As "{:0<width>}" writes a number, without a format string to read for each of the
// report's many times.
void appendPadded(std::string& out, int value, size_t width) {
  char digits[16];
  long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
  auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  auto count = static_cast<size_t>(end - digits);
  if (value < 0) {
    out.push_back('-');
    if (width > 0) --width;
  }
  if (count < width) out.append(width - count, '0');
  out.append(digits, count);
}

// RFC 3339 to the whole second: fractions are cut, not rounded. Without an offset
// the time is taken as UTC.
void writeTime(const SqlDateTime& t, std::string& out) {
  out.clear();
  appendPadded(out, t.year, 4);
  out.push_back('-');
  appendPadded(out, t.month, 2);
  out.push_back('-');
  appendPadded(out, t.day, 2);
  out.push_back('T');
  appendPadded(out, t.hour, 2);
  out.push_back(':');
  appendPadded(out, t.minute, 2);
  out.push_back(':');
  appendPadded(out, t.second, 2);
  int offset = t.offsetMinutes.value_or(0);
  if (offset == 0) {
    out.push_back('Z');
    return;
  }
  out.push_back(offset < 0 ? '-' : '+');
  int magnitude = offset < 0 ? -offset : offset;
  appendPadded(out, magnitude / 60, 2);
  out.push_back(':');
  appendPadded(out, magnitude % 60, 2);
}

}  // namespace

std::optional<Value> reportValue(SqlKind kind, const sys::SqlValue& value, std::string& scratch) {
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
  if (const std::string* s = std::get_if<std::string>(&value)) return Value(std::string_view(*s));
  if (const SqlDateTime* t = std::get_if<SqlDateTime>(&value)) {
    writeTime(*t, scratch);
    return Value(std::string_view(scratch));
  }
  return std::nullopt;
}

}  // namespace kl::cv
