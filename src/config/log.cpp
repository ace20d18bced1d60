/*
 * Appends timestamped lines to push.log and flattens an error's causes into one text.
 */
#include "config/log.h"

#include <system_error>

#include "base/file.h"
#include "base/time.h"
#include "config/config.h"

namespace kl::config {

namespace {
constexpr std::uintmax_t kLogLimit = 1'048'576;
}

std::string withCauses(const Error& error) {
  std::string text = error.message();
  for (const Error* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    // "save failed: disk full" with the cause "disk full" stays as it is; "save failed" alone
    // gains ": disk full".
    if (!text.ends_with(cause->message())) text += ": " + cause->message();
  }
  return text;
}

void logLine(std::string_view message) {
  auto dir = Dir();
  // Without a settings folder the line is dropped silently.
  if (!dir) return;
  std::filesystem::path path = *dir / "push.log";
  std::error_code ec;
  // Checked before each line, so the file grows a little past the limit first.
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > kLogLimit) std::filesystem::remove(path, ec);
  std::string line = formatRFC3339(now());
  line += ' ';
  line += message;
  line += "\r\n";
  (void)appendToFile(path, line);
}

}  // namespace kl::config
