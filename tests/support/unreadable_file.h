#pragma once

#include <filesystem>
#include <memory>

namespace kl::test {

// While it lives, reads of the file fail while looks at it answer, as when a virus
// scanner or a backup holds it without sharing it (on POSIX, reads on the thread that
// made it). The file must be there.
class UnreadableFile {
 public:
  explicit UnreadableFile(const std::filesystem::path& path);
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;
  ~UnreadableFile();

  // Whether reads fail now.
  bool holds() const;

 private:
  struct Held;  // what keeps the reads out on this platform
  std::unique_ptr<Held> held_;
};

}  // namespace kl::test
