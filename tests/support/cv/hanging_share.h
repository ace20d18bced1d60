#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cv/job_file.h"

namespace kl::test {

// A file server whose looks wait until it is let go, as a share that has gone does.
class HangingShare {
 public:
  HangingShare() = default;
  HangingShare(const HangingShare&) = delete;
  HangingShare& operator=(const HangingShare&) = delete;
  ~HangingShare() { release(); }

  cv::JobFileLook look() const {
    return [state = state_](const std::string&) -> Result<bool> {
      std::unique_lock lock(state->mu);
      ++state->looks;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
      return true;
    };
  }

  // A read that waits as the looks do, then reads the file.
  cv::JobFileRead read() const {
    return [look = look()](const std::string& path, std::uintmax_t most) -> Result<std::string> {
      if (auto there = look(path); !there) return fail(std::move(there.error()));
      return cv::readJobFile(path, most);
    };
  }

  // Whether a look began within `wait`.
  bool looking(std::chrono::milliseconds wait) const {
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, wait, [&] { return state_->looks > 0; });
  }

  void release() const {
    std::lock_guard lock(state_->mu);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable changed;
    int looks = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kl::test
