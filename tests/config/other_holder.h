#pragma once

#include <filesystem>
#include <future>
#include <thread>

#include "config/settings_lock.h"

namespace kl::config {

// The folder's lock held on a thread of its own, as another process holds it: a
// Windows mutex belongs to its thread, which may take it again.
class OtherHolder {
 public:
  explicit OtherHolder(const std::filesystem::path& folder)
      : thread_([this, folder] {
          auto held = SettingsLock::Take(folder);
          taken_.set_value(static_cast<bool>(held));
          letGo_.get_future().wait();
        }) {}
  OtherHolder(const OtherHolder&) = delete;
  OtherHolder& operator=(const OtherHolder&) = delete;
  ~OtherHolder() { letGo(); }

  bool taken() { return taken_.get_future().get(); }
  void letGo() {
    if (!thread_.joinable()) return;
    letGo_.set_value();
    thread_.join();
  }

 private:
  std::promise<bool> taken_;
  std::promise<void> letGo_;
  std::thread thread_;
};

}  // namespace kl::config
