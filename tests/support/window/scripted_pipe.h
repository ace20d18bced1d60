/*
 * Plays the browser's end of a pipe in memory. A write must hold exactly one command and its NUL;
 * it is parsed, recorded and passed to `answer`, whose messages are queued for read. Read blocks
 * until something is queued or the pipe is closed. One mutex guards the queue, so writer and
 * reader may be on different threads.
 */
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "window/pipe.h"

namespace kl::test {

// A browser on the other end: `answer` turns each command into what it writes back
// (any number of messages, each sent with its NUL).
class ScriptedPipe final : public window::Pipe {
 public:
  std::function<std::vector<std::string>(const nlohmann::json& command)> answer;
  std::vector<nlohmann::json> commands;

  // `answer` must be set. It runs with the mutex held, so calling send or close from inside it
  // would deadlock.
  Result<> write(std::string_view bytes) override {
    EXPECT_EQ(bytes.back(), '\0');
    nlohmann::json command = nlohmann::json::parse(bytes.substr(0, bytes.size() - 1));
    std::lock_guard lock(mutex_);
    commands.push_back(command);
    for (const std::string& m : answer(command)) incoming_ += m + std::string(1, '\0');
    ready_.notify_all();
    return {};
  }

  Result<size_t> read(std::span<char> into) override {
    std::unique_lock lock(mutex_);
    // Bytes queued before close are still delivered; after them read gives 0.
    ready_.wait(lock, [&] { return !incoming_.empty() || closed_; });
    size_t n = std::min(into.size(), incoming_.size());
    std::copy_n(incoming_.begin(), n, into.begin());
    incoming_.erase(0, n);
    return n;
  }

  void send(const std::string& message) {
    std::lock_guard lock(mutex_);
    incoming_ += message + std::string(1, '\0');
    ready_.notify_all();
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::string incoming_;
  bool closed_ = false;
};

}  // namespace kl::test
