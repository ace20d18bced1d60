#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "cv/report.h"

namespace kl::test {

// A report with `parts` rows in "Parts" and one "Job Info" row made of `info`
// (column and value; leave it empty for a report with no "Job Info" row).
inline cv::Report report(int parts, std::initializer_list<std::pair<const char*, cv::Value>> info = {}) {
  cv::Report r;
  for (int i = 0; i < parts; ++i) r.Tables["Parts"].push_back({{"Name", "Side " + std::to_string(i)}});
  r.Tables["Parts"];
  if (info.size() > 0) {
    cv::Row row;
    for (const auto& [column, value] : info) row[column] = value;
    r.Tables["Job Info"].push_back(std::move(row));
  }
  for (const auto& [name, rows] : r.Tables) r.Counts[name] = static_cast<int64_t>(rows.size());
  return r;
}

}  // namespace kl::test
