#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "window/pipe.h"

namespace kl::window {

// A message the browser sent on its own, not as an answer.
struct Event {
  std::string method;
  nlohmann::json params;
  std::string sessionId;  // empty for the browser's own events
};

// Members of the browser's messages, read without trusting their shape: a member that
// is missing or of another kind reads as empty, so that an unexpected message can
// never throw.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);
std::string text(const nlohmann::json& object, std::string_view key);
int integer(const nlohmann::json& object, std::string_view key);

// Splits the pipe's byte stream into messages: each message is one JSON text
// followed by a NUL byte. A message longer than the limit is dropped whole, so a
// browser that never sends the NUL cannot grow the buffer without end. Each byte is
// looked at once, however many pieces a long message arrives in.
class Frames {
 public:
  // The browser's own messages to this client are a few KiB; the limit only keeps
  // a broken or hostile peer from holding memory.
  explicit Frames(size_t limit = 4u << 20) : limit_(limit) {}

  void add(std::string_view bytes);
  // The next whole message, if one has arrived.
  std::optional<std::string> next();

 private:
  size_t limit_;
  std::string open_;  // the message still waiting for its NUL
  std::deque<std::string> whole_;
  bool skipping_ = false;  // inside a message that went over the limit
};

// A DevTools protocol client over a pipe. A thread of its own reads the pipe:
// answers go to the call that waits for them, events into a queue. `wake` is called
// on that thread after each event and once when the pipe closes, so that the owner
// can wait for both in one place.
class DevTools {
 public:
  DevTools(Pipe& pipe, std::function<void()> wake);
  // Waits for the reader, which ends once the browser has closed its end of the
  // pipe: end the browser first.
  ~DevTools();
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;

  // Sends one command and waits for its answer's "result". An "error" answer, a
  // closed pipe and the context's end are errors.
  Result<nlohmann::json> call(const Context& ctx, std::string_view method,
                              nlohmann::json params = nlohmann::json::object(), std::string_view sessionId = {});

  // The events received since the last call, oldest first. Only the newest
  // `kEventLimit` are kept for an owner that does not take them.
  std::vector<Event> takeEvents();
  static constexpr size_t kEventLimit = 1024;

  // True once the browser's end of the pipe has closed.
  bool closed() const;

 private:
  void readAll();
  void deliver(const std::string& message);

  Pipe& pipe_;
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  int64_t nextId_ = 1;
  std::map<int64_t, std::optional<nlohmann::json>> pending_;  // id -> its answer once it came
  std::deque<Event> events_;
  bool closed_ = false;
  std::mutex writeMutex_;
  std::thread reader_;
};

}  // namespace kl::window
