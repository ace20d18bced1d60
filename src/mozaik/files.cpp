#include "mozaik/files.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kl::mozaik {

namespace fs = std::filesystem;

Result<std::vector<FolderEntry>> listFolder(std::string_view folder) {
  std::error_code ec;
  fs::directory_iterator it(pathFromUtf8(folder), ec);
  if (ec) return fail(Error(ec.message()));
  std::vector<FolderEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    fs::file_status status = it->symlink_status(typeError);
    entries.push_back({pathToUtf8(it->path().filename()), !typeError && fs::is_directory(status)});
  }
  if (ec) return fail(Error(ec.message()));
  std::ranges::sort(entries, {}, &FolderEntry::name);
  return entries;
}

std::string joinPath(std::string_view base, std::string_view name) {
  fs::path joined = (pathFromUtf8(base) / pathFromUtf8(name)).lexically_normal();
  if (joined.has_relative_path() && joined.filename().empty()) joined = joined.parent_path();
  return pathToUtf8(joined);
}

std::optional<Nanoseconds> modifiedTime(std::string_view path) {
#ifdef _WIN32
  // The C runtime's file times, under std::filesystem there, stop at whole seconds.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(pathFromUtf8(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  constexpr std::int64_t ticksFrom1601To1970 = 116'444'736'000'000'000;
  std::int64_t ticks =
      (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  std::int64_t since1970 = ticks - ticksFrom1601To1970;
  if (since1970 > INT64_MAX / 100 || since1970 < INT64_MIN / 100) return std::nullopt;  // beyond 1678 to 2262
  return Nanoseconds(std::chrono::nanoseconds(since1970 * 100));
#else
  std::error_code ec;
  fs::file_time_type t = fs::last_write_time(pathFromUtf8(path), ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(t));
#endif
}

}  // namespace kl::mozaik
