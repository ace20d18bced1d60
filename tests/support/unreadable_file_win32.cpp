#include <windows.h>

#include "base/handle_win32.h"
#include "support/unreadable_file.h"

namespace kl::test {

// The file open without sharing: nobody else may open it to read.
struct UnreadableFile::Held {
  std::filesystem::path path;
  win32::Handle file;
};

UnreadableFile::UnreadableFile(const std::filesystem::path& path)
    : held_(std::make_unique<Held>(
          path, win32::Handle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)))) {}
UnreadableFile::~UnreadableFile() = default;

bool UnreadableFile::holds() const {
  win32::Handle other(CreateFileW(held_->path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(held_->file) && !other;
}

}  // namespace kl::test
