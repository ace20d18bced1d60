#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "cv/table.h"

namespace kl::api {

// A request body being written as compact JSON. Large texts that need no escapes
// (base64 contents) are not copied: the body keeps a view of them, so the caller
// keeps them alive until the request is sent.
class Body {
 public:
  Body& beginObject();
  Body& endObject();
  Body& beginArray();
  Body& endArray();
  Body& key(std::string_view name);
  Body& text(std::string_view value);
  Body& largeText(std::string_view value);
  Body& integer(int64_t value);
  Body& boolean(bool value);
  Body& null();
  // A number in its shortest exact form; fails for NaN and infinities.
  Result<> number(double value);

  // Any JSON value; numbers in their shortest exact form. Fails for a number that
  // JSON cannot hold (NaN, infinities).
  Result<> value(const nlohmann::json& value);

  // The body in order: own text and the caller's texts in turn.
  std::vector<std::string_view> pieces() const;
  std::string str() const;

 private:
  void beforeValue();

  std::string own_;
  std::vector<std::pair<size_t, std::string_view>> borrowed_;  // inserted at that offset of own_
  std::vector<bool> first_;                                    // per open object or array
  bool afterKey_ = false;
};

// A report's tables as a push carries them, by name.
using Tables = std::map<std::string, cv::Table>;

// Writes the tables as one JSON object straight from the rows, without a copy of
// them on the way: each row an object of its values by column name, in the names'
// byte order. Fails for a number that JSON cannot hold.
Result<> writeTables(Body& body, const Tables& tables);

// A double as JSON writes it: the shortest decimal text that reads back to the same
// value, without ".0" for whole values, in exponent form only below 1e-6 and from
// 1e21 up (1e-7, 1e+21). Fails for NaN and infinities.
Result<std::string> formatNumber(double value);

// Appends `value` as a JSON string; invalid UTF-8 becomes U+FFFD.
void appendQuoted(std::string& out, std::string_view value);

}  // namespace kl::api
