#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "sys/clock.h"

namespace kl::app {

// The stages of a push, in the order they come; a push skips those that do not
// apply to it (a Cabinet Vision push has no pictures, nor a file to read without one).
// A Mozaik push converts its pictures before it packs the job, so that it never holds
// the pictures' buffers beside the archive.
enum class PushStage { none, pictures, packing, sending, waiting };

// Where a push stands, as the page shows it while the push runs.
struct Progress {
  bool running = false;
  // "pictures", "packing", "sending", "waiting"; empty when no push runs, and while a
  // push looks up its service job before its first stage
  std::string stage;
  int64_t done = 0;        // bytes packed, pictures converted or bytes sent, of `total`
  int64_t total = 0;       // 0 while a stage has nothing to count
  int64_t files_done = 0;  // while packing, the files packed of `files`
  int64_t files = 0;
  int percent = 0;  // of the whole push, from 0; never back, and never 100 before the answer
  int attempt = 1;  // the try of the sending under way, of `attempts`
  int attempts = 1;
  std::optional<int64_t> seconds_left;  // once the sending has a rate
};

// The progress of the push under way, written by the push and read by the page.
// Safe to use from several threads.
class PushProgress {
 public:
  explicit PushProgress(sys::Clock& clock) : clock_(clock) {}

  void start();
  // A stage begins, or its count moves on.
  void stage(PushStage stage, int64_t done = 0, int64_t total = 0);
  void packing(int64_t filesDone, int64_t files, int64_t bytesDone, int64_t bytes);
  // Bytes of the body sent so far; sent equals total once the answer is awaited.
  void sending(uint64_t sent, uint64_t total);
  // The sending starts again after its connection broke.
  void retrying(int attempt, int attempts);
  void finish();

  Progress now() const;

 private:
  void setLocked(PushStage stage, int64_t done, int64_t total);

  sys::Clock& clock_;
  mutable std::mutex mu_;
  Progress p_;
  PushStage stage_ = PushStage::none;
  int stageFrom_ = 0;  // where the bar stood when the stage began
  // Recent (time, bytes sent) of this try, for the rate.
  std::deque<std::pair<sys::Clock::Time, int64_t>> samples_;
};

}  // namespace kl::app
