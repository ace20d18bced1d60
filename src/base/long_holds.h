#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace kl {

// Counts the operations that hold a lock for long, or wait to (a refresh, a save),
// so that a caller that must not wait that long can tell them from brief holds.
class LongHolds {
 public:
  // Marks one such operation for its lifetime; made before it takes the lock.
  class Scope {
   public:
    explicit Scope(std::atomic<int>& count) : count_(count) { ++count_; }
    ~Scope() { --count_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::atomic<int>& count_;
  };

  Scope mark() { return Scope(count_); }

  // Whether one is under way.
  bool any() const { return count_.load() > 0; }

  // Takes `mu` unless a long operation holds it or waits for it; then the lock
  // returned owns nothing. Meanwhile a brief hold is waited out by yielding, which
  // is cheaper under Wine than sleeping on the mutex.
  std::unique_lock<std::mutex> lockUnlessLong(std::mutex& mu) const {
    std::unique_lock lock(mu, std::defer_lock);
    while (!lock.try_lock()) {
      if (any()) break;
      std::this_thread::yield();
    }
    return lock;
  }

 private:
  std::atomic<int> count_ = 0;
};

}  // namespace kl
