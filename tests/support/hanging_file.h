#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>

namespace kl::test {

// A file whose reads wait until they are answered, as one on a share that stopped
// answering: a FIFO in its place (POSIX only). It is there to a look at the folder, but
// not as a plain file.
class HangingFile {
 public:
  explicit HangingFile(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::remove(path_);
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  HangingFile(const HangingFile&) = delete;
  HangingFile& operator=(const HangingFile&) = delete;
  // Lets every read that waits go with nothing, and takes the file away.
  ~HangingFile() {
    int both = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    std::filesystem::remove(path_);
    if (both >= 0) ::close(both);
    if (writer_ >= 0) ::close(writer_);
  }

  bool made() const { return made_; }

  // Whether a read began within `wait`; it waits then until answer().
  bool reading(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (writer_ < 0) {
      // Opens only while a reader has the file open, and lets that reader's open return.
      writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer_ >= 0) break;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Ends the read that waits: it reads `text`.
  void answer(std::string_view text) {
    if (writer_ < 0) return;
    while (!text.empty()) {
      ssize_t n = ::write(writer_, text.data(), text.size());
      if (n <= 0) break;
      text.remove_prefix(static_cast<size_t>(n));
    }
    ::close(writer_);
    writer_ = -1;
  }

 private:
  std::filesystem::path path_;
  bool made_ = false;
  int writer_ = -1;
};

}  // namespace kl::test
