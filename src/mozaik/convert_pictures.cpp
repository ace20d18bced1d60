#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cores.h"
#include "mozaik/jpeg_codec.h"
#include "mozaik/pictures.h"

namespace kl::mozaik {
namespace {

// A worker goes on while an earlier, slower picture is still being converted; what it
// finished meanwhile waits as a JPEG, a small part of a decoded picture.
constexpr size_t kAhead = 4;

// The pictures between two workers and the thread that hands them on, in order. One
// worker converts any picture, as a single one did; the other only JPEGs that decode
// at a fraction of their size, so that memory never holds more than one more decoded
// picture than one at a time does.
class Queue {
 public:
  Queue(std::span<const Picture> pictures, int maxSide) : pictures_(pictures), maxSide_(maxSide) {
    for (const Picture& p : pictures) pending_.push_back({decodesSmaller(p, maxSide), false, std::nullopt});
  }

  // Converts pictures until none is left or `stop` is requested; `anyKind` says
  // whether this worker takes the pictures that decode at their whole size.
  void work(std::stop_token stop, bool anyKind) {
    Workspace workspace;
    for (;;) {
      size_t i = 0;
      {
        std::unique_lock lock(mutex_);
        std::optional<size_t> next;
        auto ready = [&] {
          next = nextFor(anyKind);
          return next || handed_ == pending_.size();
        };
        // The wait gives what `ready` says even once stopped, so a stop is looked at too.
        if (!changed_.wait(lock, stop, ready) || stop.stop_requested() || !next) return;
        i = *next;
        pending_[i].started = true;
      }
      Result<std::string> jpeg = pictures_[i].JPEG(maxSide_, workspace);
      std::lock_guard lock(mutex_);
      pending_[i].jpeg = std::move(jpeg);
      changed_.notify_all();
    }
  }

  // The next picture's result in order, once it is converted.
  Result<std::string> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_[handed_].jpeg.has_value(); });
    Result<std::string> jpeg = std::move(*pending_[handed_].jpeg);
    pending_[handed_].jpeg.reset();
    ++handed_;
    changed_.notify_all();
    return jpeg;
  }

 private:
  struct Pending {
    bool small;    // a JPEG that decodes smaller
    bool started;  // a worker has it
    std::optional<Result<std::string>> jpeg;
  };

  // The first picture not yet started that this worker may take, within the window.
  std::optional<size_t> nextFor(bool anyKind) const {
    for (size_t i = handed_; i < pending_.size() && i < handed_ + kAhead; ++i) {
      if (!pending_[i].started && (anyKind || pending_[i].small)) return i;
    }
    return std::nullopt;
  }

  std::span<const Picture> pictures_;
  int maxSide_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Pending> pending_;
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
  for (bool anyKind : {true, false}) {
    try {
      workers.emplace_back([&queue, anyKind](std::stop_token stop) { queue.work(stop, anyKind); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (workers.empty()) return convertHere(pictures, maxSide, take);
  for (const Picture& p : pictures) {
    if (!take(p, queue.take())) return;
  }
}

}  // namespace kl::mozaik
