/*
 * Writes JSON into one string of its own, while large texts without escapes stay with the caller
 * and are remembered as a view and an offset. Each key and value first passes beforeValue(), which
 * sets the commas from a stack with one flag per open object or array. pieces() then cuts the own
 * string at the offsets and puts the views between. Nesting is not checked, so begin and end calls
 * must pair up, and a value must follow each key.
 */
#include "api/body.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace kl::api {
namespace {

// Bytes from 0x80 up are not escaped in the output, but they need decoding so that invalid UTF-8
// can be replaced.
bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

}  // namespace

Result<std::string> formatNumber(double value) {
  if (!std::isfinite(value)) return fail("json: unsupported value: {}", value);
  // The scientific form gives the shortest digits that read back to the same
  // double; the fixed form would give every digit of a large value's exact binary
  // expansion (1.2345678901234568e20 as 123456789012345683968).
  char buffer[64];
  // The longest result has 24 characters (sign, 17 digits, point, e-308), so the buffer suffices
  // and ec needs no check.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  size_t e = text.find('e');
  int exponent = 0;
  // from_chars accepts a minus but no plus: "+21" is read from the 2, "-07" from its sign.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  double magnitude = std::fabs(value);
  // Zero is kept out, as it lies below 1e-6 and would otherwise come out as "0e+0".
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    std::string out(text.substr(0, e + 2));                      // mantissa, "e" and the sign
    out += std::to_string(exponent < 0 ? -exponent : exponent);  // "1e-07" becomes "1e-7"
    return out;
  }
  std::string out;
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c == '-')
      out.push_back(c);
    else if (c != '.')
      digits.push_back(c);
  }
  // 0.00125 arrives as 1.25e-03: two zeros after the point, then the digits 125.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // Digits before the point. 400 is 4e+02, so the single digit is padded to three; 23.5 is
  // 2.35e+01, so 235 is cut after two.
  size_t whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out += digits.substr(0, whole);
    out += '.';
    out += digits.substr(whole);
  }
  return out;
}

void appendQuoted(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < value.size()) {
    size_t run = i;
    while (run < value.size() && !needsEscape(static_cast<unsigned char>(value[run]))) ++run;
    out.append(value.substr(i, run - i));
    i = run;
    if (i == value.size()) break;
    auto c = static_cast<unsigned char>(value[i]);
    // decodeUtf8 moves i past what it read, so this branch must not advance it again.
    if (c >= 0x80) {
      appendUtf8(out, decodeUtf8(value, i));
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.push_back('"');
}

// A value after a key takes no comma, because the key already took it. At the top level the stack
// is empty and nothing is written.
void Body::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) own_.push_back(',');
    first_.back() = false;
  }
}

Body& Body::beginObject() {
  beforeValue();
  own_.push_back('{');
  first_.push_back(true);
  return *this;
}

Body& Body::endObject() {
  own_.push_back('}');
  first_.pop_back();
  return *this;
}

Body& Body::beginArray() {
  beforeValue();
  own_.push_back('[');
  first_.push_back(true);
  return *this;
}

Body& Body::endArray() {
  own_.push_back(']');
  first_.pop_back();
  return *this;
}

Body& Body::key(std::string_view name) {
  beforeValue();
  appendQuoted(own_, name);
  own_.push_back(':');
  afterKey_ = true;
  return *this;
}

Body& Body::text(std::string_view value) {
  beforeValue();
  appendQuoted(own_, value);
  return *this;
}

// One byte that needs care sends the whole text through text(), which copies it.
Body& Body::largeText(std::string_view value) {
  for (char c : value) {
    if (needsEscape(static_cast<unsigned char>(c))) return text(value);
  }
  beforeValue();
  own_.push_back('"');
  // Taken after the opening quote, so the view lands between the two quotes.
  borrowed_.emplace_back(own_.size(), value);
  own_.push_back('"');
  return *this;
}

Body& Body::integer(int64_t value) {
  beforeValue();
  own_ += std::to_string(value);
  return *this;
}

Body& Body::boolean(bool value) {
  beforeValue();
  own_ += value ? "true" : "false";
  return *this;
}

Result<> Body::number(double value) {
  auto text = formatNumber(value);
  // Formatted before beforeValue(), so a refused number leaves no stray comma.
  if (!text) return fail(std::move(text.error()));
  beforeValue();
  own_ += *text;
  return {};
}

Body& Body::null() {
  beforeValue();
  own_ += "null";
  return *this;
}

Result<> Body::value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object:
      beginObject();
      for (const auto& [name, member] : value.items()) {
        key(name);
        // A failure returns with objects and arrays still open, so the body is not valid JSON and
        // must be dropped.
        if (auto r = this->value(member); !r) return r;
      }
      endObject();
      return {};
    case Type::array:
      beginArray();
      for (const auto& element : value) {
        if (auto r = this->value(element); !r) return r;
      }
      endArray();
      return {};
    case Type::string:
      text(value.get_ref<const std::string&>());
      return {};
    case Type::boolean:
      boolean(value.get<bool>());
      return {};
    case Type::number_integer:
      integer(value.get<int64_t>());
      return {};
    // Kept apart from integer(), since values above the int64_t maximum would not fit there.
    case Type::number_unsigned:
      beforeValue();
      own_ += std::to_string(value.get<uint64_t>());
      return {};
    case Type::number_float:
      return number(value.get<double>());
    case Type::null:
    case Type::discarded:
      null();
      return {};
    case Type::binary:
      return fail("json: unsupported type: binary");
  }
  return {};
}

Result<> writeTables(Body& body, const Tables& tables) {
  body.beginObject();
  for (const auto& [name, table] : tables) {
    body.key(name).beginArray();
    const std::vector<std::string>& columns = table.names();
    for (size_t row = 0; row < table.size(); ++row) {
      body.beginObject();
      for (size_t slot = 0; slot < columns.size(); ++slot) {
        auto value = table.valueAt(row, slot);
        // Skipped before the key is written: a row leaves out a column it has no value for, while
        // a stored null is written as null.
        if (!value) continue;
        body.key(columns[slot]);
        if (const auto* text = std::get_if<std::string_view>(&*value)) {
          body.text(*text);
        } else if (const double* number = std::get_if<double>(&*value)) {
          if (auto written = body.number(*number); !written) return written;
        } else if (const std::int64_t* integer = std::get_if<std::int64_t>(&*value)) {
          body.integer(*integer);
        } else if (const bool* boolean = std::get_if<bool>(&*value)) {
          body.boolean(*boolean);
        } else {
          body.null();
        }
      }
      body.endObject();
    }
    body.endArray();
  }
  body.endObject();
  return {};
}

// For {"d":"QUJD"} with QUJD borrowed at offset 6, the pieces are {"d":" then QUJD then "}. The
// views point into own_, so a later write to the body can invalidate them.
std::vector<std::string_view> Body::pieces() const {
  std::vector<std::string_view> out;
  std::string_view own = own_;
  size_t at = 0;
  for (const auto& [offset, text] : borrowed_) {
    out.push_back(own.substr(at, offset - at));
    if (!text.empty()) out.push_back(text);
    at = offset;
  }
  out.push_back(own.substr(at));
  return out;
}

std::string Body::str() const {
  std::string out;
  for (std::string_view piece : pieces()) out += piece;
  return out;
}

}  // namespace kl::api
