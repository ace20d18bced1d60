#include "klpush/dump.h"

#include <fmt/format.h>

#include "api/body.h"
#include "base/file.h"
#include "base/text.h"

namespace kl::klpush {

// One pass over JSON that is taken to be valid, with balanced brackets; blanks between tokens
// would be copied through. {"a":[1,2]} puts "a": [ at two spaces, 1 and 2 at four, and the closing
// brackets at two and none.
std::string indentJson(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  int depth = 0;
  auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (c == '"') {
      // Strings are copied whole, so brackets, commas and colons inside them start no new line. A
      // backslash skips two characters, which keeps the \" in "a\"b" from ending the string.
      size_t end = i + 1;
      while (end < compact.size() && compact[end] != '"') end += compact[end] == '\\' ? 2 : 1;
      out.append(compact.substr(i, end + 1 - i));
      i = end;
    } else if (c == '{' || c == '[') {
      out.push_back(c);
      // An empty object or list stays on one line as {} or [].
      if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
        out.push_back(compact[++i]);
        continue;
      }
      ++depth;
      newline();
    } else if (c == '}' || c == ']') {
      --depth;
      newline();
      out.push_back(c);
    } else if (c == ',') {
      out.push_back(c);
      newline();
    } else if (c == ':') {
      out += ": ";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::string> dumpText(const cv::Install& install, const std::vector<std::string>& recent,
                             const cv::Report& report) {
  api::Body body;
  body.beginObject().key("install").beginObject();
  body.key("Year").text(install.Year);
  body.key("Version").text(install.Version);
  body.key("LocalDBInstance").text(install.LocalDBInstance);
  body.endObject().key("recent");
  if (recent.empty()) {
    body.null();
  } else {
    body.beginArray();
    for (const std::string& path : recent) body.text(path);
    body.endArray();
  }
  body.key("report").beginObject().key("tables");
  if (auto written = api::writeTables(body, report.Tables); !written) return fail(std::move(written.error()));
  body.key("counts").beginObject();
  for (const auto& [table, count] : report.Counts) body.key(table).integer(count);
  body.endObject().endObject().endObject();
  return indentJson(body.str());
}

Result<std::string> dumpReport(const std::string& path, sys::Registry& registry, const cv::Platform& platform) {
  auto installs = cv::Installs(registry);
  if (!installs) return fail(std::move(installs.error()));
  const cv::Install& install = installs->front();
  auto report = cv::ReadReport(Context::background(), install, platform);
  if (!report) return fail(std::move(report.error()));
  auto text = dumpText(install, cv::RecentJobFiles(registry, install.Year), *report);
  if (!text) return fail(std::move(text.error()));
  if (auto written = writeFile(pathFromUtf8(path), *text); !written) return fail(std::move(written.error()));

  std::string summary = fmt::format("Cabinet Vision {} ({}), instance {}, read through {}\n", install.Year,
                                    install.Version, install.LocalDBInstance, report->Driver);
  for (const auto& [table, count] : report->Counts) {
    if (count > 0) summary += fmt::format("  {:<18} {}\n", table, count);
  }
  return summary;
}

}  // namespace kl::klpush
