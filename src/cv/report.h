#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kl::cv {

// One value of a report row: null, true or false, an integer, a floating-point
// number or text. Columns whose type the program does not carry are left out.
using Value = nlohmann::json;

// One row of a report table, by column name.
using Row = std::map<std::string, Value>;

// The report database of the open job: every table with all its rows, and the
// number of rows of each.
struct Report {
  std::map<std::string, std::vector<Row>> Tables;
  std::map<std::string, std::int64_t> Counts;
};

}  // namespace kl::cv
