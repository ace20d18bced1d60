/*
 * Answers whether a path is a file from one stat call, and fails where errno leaves that open.
 */
#include <sys/stat.h>

#include <cerrno>

#include "base/system_error.h"
#include "cv/job_file.h"

namespace kl::cv {

Result<bool> jobFileExists(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return !S_ISDIR(info.st_mode);
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail(lastSystemError());
}

}  // namespace kl::cv
