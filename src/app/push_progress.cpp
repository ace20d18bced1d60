#include "app/push_progress.h"

#include <algorithm>
#include <chrono>

namespace kl::app {
namespace {

using namespace std::chrono_literals;

// The rate is taken over this much of the recent sending, and told only once this
// much of it was seen: a line's speed changes.
constexpr auto kRateWindow = 10s;
constexpr auto kRateAfter = 2s;

// Where each stage leaves the bar, in percent of the whole. A stage fills the bar from
// where the one before left it, so a push that skips a stage moves on evenly: sending
// takes nearly all of it on the lines where a push takes long, and the last step is
// the answer's.
int endOf(PushStage stage) {
  switch (stage) {
    case PushStage::none:
      return 0;
    case PushStage::pictures:
      return 10;
    case PushStage::packing:
      return 15;
    case PushStage::sending:
      return 97;
    case PushStage::waiting:
      return 99;
  }
  return 0;
}

const char* nameOf(PushStage stage) {
  switch (stage) {
    case PushStage::none:
      return "";
    case PushStage::packing:
      return "packing";
    case PushStage::pictures:
      return "pictures";
    case PushStage::sending:
      return "sending";
    case PushStage::waiting:
      return "waiting";
  }
  return "";
}

}  // namespace

void PushProgress::start() {
  std::lock_guard lock(mu_);
  p_ = Progress{};
  p_.running = true;
  stage_ = PushStage::none;
  stageFrom_ = 0;
  samples_.clear();
}

void PushProgress::stage(PushStage stage, int64_t done, int64_t total) {
  std::lock_guard lock(mu_);
  setLocked(stage, done, total);
}

void PushProgress::packing(int64_t filesDone, int64_t files, int64_t bytesDone, int64_t bytes) {
  std::lock_guard lock(mu_);
  setLocked(PushStage::packing, bytesDone, bytes);
  p_.files_done = filesDone;
  p_.files = files;
}

void PushProgress::sending(uint64_t sent, uint64_t total) {
  std::lock_guard lock(mu_);
  auto n = static_cast<int64_t>(sent), of = static_cast<int64_t>(total);
  if (n >= of) {
    samples_.clear();
    setLocked(PushStage::waiting, n, of);
    return;
  }
  auto at = clock_.now();
  if (stage_ != PushStage::sending) samples_.clear();
  samples_.emplace_back(at, n);
  while (samples_.size() > 2 && at - samples_[1].first >= kRateWindow) samples_.pop_front();
  setLocked(PushStage::sending, n, of);
  const auto& [since, from] = samples_.front();
  auto seconds = std::chrono::duration<double>(at - since).count();
  if (at - since >= kRateAfter && n > from) {
    double rate = static_cast<double>(n - from) / seconds;
    p_.seconds_left = static_cast<int64_t>(static_cast<double>(of - n) / rate + 0.5);
  }
}

void PushProgress::retrying(int attempt, int attempts) {
  std::lock_guard lock(mu_);
  p_.attempt = attempt;
  p_.attempts = attempts;
  samples_.clear();
  p_.seconds_left.reset();
  // The body goes out again from its first byte; the bar holds where it was.
  if (stage_ == PushStage::sending || stage_ == PushStage::waiting) setLocked(PushStage::sending, 0, p_.total);
}

void PushProgress::finish() {
  std::lock_guard lock(mu_);
  p_ = Progress{};
  stage_ = PushStage::none;
  stageFrom_ = 0;
  samples_.clear();
}

Progress PushProgress::now() const {
  std::lock_guard lock(mu_);
  return p_;
}

void PushProgress::setLocked(PushStage stage, int64_t done, int64_t total) {
  if (stage != PushStage::sending) p_.seconds_left.reset();
  p_.files_done = p_.files = 0;
  if (stage != stage_) stageFrom_ = p_.percent;
  stage_ = stage;
  p_.stage = nameOf(stage);
  p_.done = done;
  p_.total = total;
  int room = std::max(endOf(stage) - stageFrom_, 0);
  int percent = stageFrom_;
  if (total > 0) {
    double share = static_cast<double>(std::clamp<int64_t>(done, 0, total)) / static_cast<double>(total);
    percent += static_cast<int>(share * room);
  }
  p_.percent = std::max(p_.percent, percent);
}

}  // namespace kl::app
