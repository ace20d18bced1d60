#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kl {

// An error: the text a caller shows, the error it wraps (if any) and an optional typed
// payload. Callers look for a payload anywhere in the chain with find<T>().
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The message is the whole text, usually ending in the cause's own text
  // (see wrap()); the cause stays reachable through cause() and find().
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  template <class T>
  Error withPayload(T payload) && {
    payload_ = std::move(payload);
    return std::move(*this);
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // The first payload of type T in this error or one of its causes.
  template <class T>
  const T* find() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (const T* p = std::any_cast<T>(&e->payload_)) return p;
    }
    return nullptr;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::any payload_;
};

// "<context>: <cause's text>", keeping the cause attached.
inline Error wrap(Error cause, std::string_view context) {
  std::string message = fmt::format("{}: {}", context, cause.message());
  return Error(std::move(message), std::move(cause));
}

template <class... Args>
Error wrap(Error cause, fmt::format_string<Args...> context, Args&&... args) {
  return wrap(std::move(cause), std::string_view(fmt::format(context, std::forward<Args>(args)...)));
}

template <class... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// A value or the error that stopped it. A dropped Result is a dropped error, so the
// compiler warns about one.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return fail(errorf(format, std::forward<Args>(args)...));
}

}  // namespace kl

template <>
struct fmt::formatter<kl::Error> : fmt::formatter<std::string_view> {
  auto format(const kl::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
