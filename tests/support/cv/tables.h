#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/table.h"

namespace kl::test {

// Report tables written as JSON: an object of tables, each a list of row objects.
// A table's columns are every name its rows use; a row leaves out the ones it lacks.
inline std::map<std::string, cv::Table> tables(std::string_view json) {
  std::map<std::string, cv::Table> out;
  nlohmann::json parsed = nlohmann::json::parse(json);
  for (const auto& [name, rows] : parsed.items()) {
    std::vector<std::string> columns;
    for (const auto& row : rows) {
      for (const auto& [column, _] : row.items()) columns.push_back(column);
    }
    cv::Table& table = out[name] = cv::Table(columns);
    for (const auto& row : rows) {
      table.addRow();
      for (const auto& [column, value] : row.items()) {
        // The first column of that name stands for its slot.
        size_t at = static_cast<size_t>(std::find(columns.begin(), columns.end(), column) - columns.begin());
        if (value.is_string()) table.set(at, std::string_view(value.get_ref<const std::string&>()));
        if (value.is_boolean()) table.set(at, value.get<bool>());
        if (value.is_number_integer()) table.set(at, value.get<std::int64_t>());
        if (value.is_number_float()) table.set(at, value.get<double>());
        if (value.is_null()) table.set(at, nullptr);
      }
    }
  }
  return out;
}

}  // namespace kl::test
