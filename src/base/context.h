#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/error.h"

namespace kl {

// Why a context ended; found in the chain of an error that a context's end caused.
enum class ContextEnd { canceled, deadlineExceeded };

// A deadline and a cancellation, handed down to everything that waits. Copies share
// one state; a child ends when its parent ends, and may have an earlier deadline of
// its own. Safe to use from several threads.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends unless cancelled.
  static Context background();

  Context withCancel() const;
  Context withDeadline(Clock::time_point deadline) const;
  Context withTimeout(Clock::duration timeout) const;

  // Ends this context and its children; later calls do nothing.
  void cancel() const;

  // The earliest deadline of this context and its parents.
  std::optional<Clock::time_point> deadline() const;

  bool done() const;
  std::optional<ContextEnd> end() const;

  // "context canceled" or "context deadline exceeded" with the ContextEnd payload,
  // once the context has ended.
  std::optional<Error> err() const;

  // Waits until the context ends or the time has passed; true when it ended.
  bool waitFor(Clock::duration timeout) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Context child(std::optional<Clock::time_point> deadline) const;

  std::shared_ptr<State> state_;
};

Error contextError(ContextEnd end);

}  // namespace kl
