/*
 * Lists folders and joins paths for the Mozaik code, taking and giving UTF-8 text and converting
 * to filesystem paths inside.
 */
#include "mozaik/files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/text.h"

namespace kl::mozaik {

namespace fs = std::filesystem;

Result<std::vector<FolderEntry>> listFolder(std::string_view folder) {
  std::error_code ec;
  fs::directory_iterator it(pathFromUtf8(folder), ec);
  if (ec) return fail(Error(ec.message()).withPayload(ec));
  std::vector<FolderEntry> entries;
  // A failed increment also makes the iterator the end, so the error is looked at after the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    fs::file_status status = it->symlink_status(typeError);
    entries.push_back({pathToUtf8(it->path().filename()), !typeError && fs::is_directory(status)});
  }
  if (ec) return fail(Error(ec.message()).withPayload(ec));
  std::ranges::sort(entries, {}, &FolderEntry::name);
  return entries;
}

std::string joinPath(std::string_view base, std::string_view name) {
  fs::path joined = (pathFromUtf8(base) / pathFromUtf8(name)).lexically_normal();
  // "C:\Mozaik\" has an empty filename and becomes "C:\Mozaik"; a bare root such as "C:\" has no
  // relative path and keeps its separator.
  if (joined.has_relative_path() && joined.filename().empty()) joined = joined.parent_path();
  return pathToUtf8(joined);
}

}  // namespace kl::mozaik
