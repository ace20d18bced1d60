#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cores.h"
#include "mozaik/pictures.h"

namespace kl::mozaik {
namespace {

// Decoding is serial within a picture, so two pictures decode side by side; a third
// would hold a third decoded picture in memory.
constexpr size_t kAtOnce = 2;
// A worker goes on while an earlier, slower picture is still being converted; what it
// finished meanwhile waits as a JPEG, a small part of a decoded picture.
constexpr size_t kAhead = 4;

// The pictures between the workers and the thread that hands them on, in order.
class Queue {
 public:
  Queue(std::span<const Picture> pictures, int maxSide)
      : pictures_(pictures), maxSide_(maxSide), done_(pictures.size()) {}

  // Converts pictures until none is left or `stop` is requested.
  void work(std::stop_token stop) {
    Workspace workspace;
    for (;;) {
      size_t i = 0;
      {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, stop, [&] { return next_ == done_.size() || next_ < handed_ + kAhead; })) return;
        if (next_ == done_.size()) return;
        i = next_++;
      }
      Result<std::string> jpeg = pictures_[i].JPEG(maxSide_, workspace);
      std::lock_guard lock(mutex_);
      done_[i] = std::move(jpeg);
      changed_.notify_all();
    }
  }

  // The next picture's result in order, once it is converted.
  Result<std::string> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_[handed_].has_value(); });
    Result<std::string> jpeg = std::move(*done_[handed_]);
    done_[handed_].reset();
    ++handed_;
    changed_.notify_all();
    return jpeg;
  }

 private:
  std::span<const Picture> pictures_;
  int maxSide_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::optional<Result<std::string>>> done_;
  size_t next_ = 0;    // the next picture to convert
  size_t handed_ = 0;  // how many are handed on
};

void convertHere(std::span<const Picture> pictures, int maxSide, const TakePicture& take) {
  Workspace workspace;
  for (const Picture& p : pictures) {
    if (!take(p, p.JPEG(maxSide, workspace))) return;
  }
}

}  // namespace

void ConvertPictures(std::span<const Picture> pictures, int maxSide, const TakePicture& take) {
  if (pictures.size() < 2 || usableCores() < 2) return convertHere(pictures, maxSide, take);
  Queue queue(pictures, maxSide);
  // Leaving stops the workers and waits for them, whatever `take` does.
  std::vector<std::jthread> workers;
  for (size_t i = 0; i < kAtOnce; ++i) {
    try {
      workers.emplace_back([&queue](std::stop_token stop) { queue.work(stop); });
    } catch (const std::system_error&) {
      break;  // fewer workers, or none: the pictures still get converted
    }
  }
  if (workers.empty()) return convertHere(pictures, maxSide, take);
  for (const Picture& p : pictures) {
    if (!take(p, queue.take())) return;
  }
}

}  // namespace kl::mozaik
