#include "window/devtools.h"

#include <array>
#include <chrono>
#include <climits>
#include <utility>

#include "base/text.h"

namespace kl::window {

using nlohmann::json;

// Returns a reference into `object`, or to one shared null value, so lookups can be chained
// without a check between them; the result must not outlive `object`.
const json& member(const json& object, std::string_view key) {
  static const json absent;
  if (!object.is_object()) return absent;
  auto found = object.find(key);
  return found == object.end() ? absent : *found;
}

std::string text(const json& object, std::string_view key) {
  const json& m = member(object, key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

int integer(const json& object, std::string_view key) {
  const json& m = member(object, key);
  // The library counts unsigned numbers as integers too, so they are handled first: one above the
  // int64_t range would otherwise wrap to a negative. Out of range reads as 0, so 3000000000 gives
  // 0.
  if (m.is_number_unsigned()) {
    auto n = m.get<uint64_t>();
    return n > INT_MAX ? 0 : static_cast<int>(n);
  }
  if (!m.is_number_integer()) return 0;
  auto n = m.get<int64_t>();
  return n < INT_MIN || n > INT_MAX ? 0 : static_cast<int>(n);
}

void Frames::add(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t end = bytes.find('\0');
    std::string_view piece = bytes.substr(0, end);
    if (!skipping_ && open_.size() + piece.size() > limit_) {
      open_ = std::string();  // gives the memory back, not only the length
      skipping_ = true;
    }
    if (!skipping_) open_.append(piece);
    if (end == std::string_view::npos) return;
    if (!skipping_) whole_.push_back(std::exchange(open_, std::string()));
    skipping_ = false;
    bytes.remove_prefix(end + 1);
  }
}

std::optional<std::string> Frames::next() {
  if (whole_.empty()) return std::nullopt;
  std::string message = std::move(whole_.front());
  whole_.pop_front();
  return message;
}

DevTools::DevTools(Pipe& pipe, std::function<void()> wake) : pipe_(pipe), wake_(std::move(wake)) {
  reader_ = std::thread([this] { readAll(); });
}

DevTools::~DevTools() { reader_.join(); }

void DevTools::readAll() {
  Frames frames;
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    auto n = pipe_.read(chunk);
    if (!n || *n == 0) break;
    frames.add(std::string_view(chunk.data(), *n));
    while (auto message = frames.next()) deliver(*message);
  }
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a call either sees it before it opens a slot or is already registered
    // and finds it when it next checks its wait condition.
    closed_ = true;
  }
  answered_.notify_all();
  if (wake_) wake_();
}

void DevTools::deliver(const std::string& message) {
  // The protocol's messages nest a handful of levels.
  if (jsonNestsDeeperThan(message, 64)) return;
  json parsed = json::parse(message, nullptr, false);
  if (!parsed.is_object()) return;  // not a protocol message: nothing waits for it
  auto id = parsed.find("id");
  if (id != parsed.end()) {
    if (!id->is_number_integer()) return;
    {
      std::lock_guard lock(mutex_);
      auto waiting = pending_.find(id->get<int64_t>());
      if (waiting == pending_.end()) return;
      waiting->second = std::move(parsed);
    }
    answered_.notify_all();
    return;
  }
  auto method = parsed.find("method");
  if (method == parsed.end() || !method->is_string()) return;
  Event event{method->get<std::string>(), json::object(), {}};
  if (auto params = parsed.find("params"); params != parsed.end() && params->is_object()) event.params = *params;
  if (auto session = parsed.find("sessionId"); session != parsed.end() && session->is_string()) {
    event.sessionId = session->get<std::string>();
  }
  {
    std::lock_guard lock(mutex_);
    if (events_.size() == kEventLimit) events_.pop_front();
    events_.push_back(std::move(event));
  }
  if (wake_) wake_();
}

Result<json> DevTools::call(const Context& ctx, std::string_view method, json params, std::string_view sessionId) {
  int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("the browser closed its DevTools pipe before {}", method);
    id = nextId_++;
    pending_[id];
  }
  json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  std::string framed = message.dump(-1, ' ', false, json::error_handler_t::replace);
  framed.push_back('\0');
  Result<> sent;
  {
    std::lock_guard lock(writeMutex_);
    sent = pipe_.write(framed);
  }

  std::unique_lock lock(mutex_);
  auto forget = [&] { pending_.erase(id); };
  if (!sent) {
    forget();
    return fail(wrap(sent.error(), "could not send {} to the browser", method));
  }
  auto slot = pending_.find(id);
  // A context's end wakes nobody here, so the wait looks at it in short steps; the
  // context keeps the time.
  while (!slot->second && !closed_ && !ctx.done()) answered_.wait_for(lock, std::chrono::milliseconds(50));
  if (!slot->second) {
    forget();
    if (auto ended = ctx.err()) return fail(wrap(*ended, "the browser did not answer {}", method));
    return fail("the browser closed its DevTools pipe before it answered {}", method);
  }
  json answer = std::move(*slot->second);
  forget();
  lock.unlock();
  if (auto error = answer.find("error"); error != answer.end()) {
    std::string why = text(*error, "message");
    if (why.empty())
      why = error->is_object() ? "no reason given" : error->dump(-1, ' ', false, json::error_handler_t::replace);
    return fail("the browser refused {}: {}", method, why);
  }
  auto result = answer.find("result");
  return result == answer.end() ? json::object() : *result;
}

std::vector<Event> DevTools::takeEvents() {
  std::lock_guard lock(mutex_);
  std::vector<Event> taken(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  return taken;
}

bool DevTools::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace kl::window
