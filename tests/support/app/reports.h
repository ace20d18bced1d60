#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cv/report.h"

namespace kl::test {

// A report with `parts` rows in "Parts" and one "Job Info" row made of `info`
// (column and value; leave it empty for a report with no "Job Info" row).
inline cv::Report report(int parts, std::initializer_list<std::pair<const char*, cv::Value>> info = {}) {
  cv::Report r;
  cv::Table& partRows = r.Tables["Parts"] = cv::Table({"Name"});
  for (int i = 0; i < parts; ++i) partRows.add({"Side " + std::to_string(i)});
  if (info.size() > 0) {
    std::vector<std::string> columns;
    for (const auto& [column, _] : info) columns.push_back(column);
    cv::Table& infoRows = r.Tables["Job Info"] = cv::Table(columns);
    infoRows.addRow();
    size_t at = 0;
    for (const auto& [_, value] : info) infoRows.set(at++, value);
  }
  for (const auto& [name, rows] : r.Tables) r.Counts[name] = static_cast<int64_t>(rows.size());
  return r;
}

}  // namespace kl::test
