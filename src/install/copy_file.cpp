#include "install/copy_file.h"

#include <string>
#include <system_error>

#include "base/file.h"

namespace kl::install {
namespace {

// A replaced copy that still runs can't be deleted, so a second update while it runs
// moves the next one aside under a new name: ".old", then ".old2" and on.
constexpr int kOldNames = 10;

std::filesystem::path oldName(const std::filesystem::path& target, int n) {
  std::filesystem::path old = target;
  old += n == 1 ? std::string(".old") : ".old" + std::to_string(n);
  return old;
}

}  // namespace

std::filesystem::path partialCopy(const std::filesystem::path& target) {
  std::filesystem::path fresh = target;
  fresh += ".new";
  return fresh;
}

void removeOldCopies(const std::filesystem::path& target) {
  for (int n = 1; n <= kOldNames; ++n) {
    std::error_code ignored;
    std::filesystem::remove(oldName(target, n), ignored);
  }
}

kl::Result<> copyFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::filesystem::path fresh = partialCopy(target);
  std::error_code ignored;
  if (auto copied = copyFileDurably(source, fresh); !copied) {
    std::filesystem::remove(fresh, ignored);
    return copied;
  }
  removeOldCopies(target);
  auto replaced = replaceFile(fresh, target);
  if (replaced) return {};
  // Windows does not let a running program's file be replaced, but lets it be renamed.
  for (int n = 1; n <= kOldNames; ++n) {
    std::filesystem::path old = oldName(target, n);
    if (!replaceFile(target, old)) continue;
    if (auto again = replaceFile(fresh, target); !again) {
      (void)replaceFile(old, target);
      std::filesystem::remove(fresh, ignored);
      return again;
    }
    return {};
  }
  std::filesystem::remove(fresh, ignored);
  return replaced;
}

}  // namespace kl::install
