/*
 * Keeps contexts as a tree of shared states, each with a fixed deadline and a cancelled flag.
 * Cancelling runs down the tree and wakes the waiters at each state. Deadlines need no timer: a
 * child copies the earliest one when it is made, and end() compares it with the clock. The mutex
 * guards the flag and the list of children, while the deadline is read without it because it does
 * not change once child() has returned.
 */
#include "base/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kl {

struct Context::State {
  // Children own their parent and the parent holds them weakly, so there is no cycle, and a middle
  // context whose handles are gone still passes a cancellation down.
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // already the earliest along the chain

  mutable std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
  std::vector<std::weak_ptr<State>> children;

  // The list is taken out under the lock and walked after it is released, so no two states are
  // locked at once. The flag makes a second call return early.
  void cancel() {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (canceled) return;
      canceled = true;
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->cancel();
    }
  }

  bool isCanceled() const {
    std::lock_guard lock(mu);
    return canceled;
  }
};

Context Context::background() { return Context(std::make_shared<State>()); }

Context Context::child(std::optional<Clock::time_point> deadline) const {
  auto state = std::make_shared<State>();
  state->parent = state_;
  state->deadline = state_->deadline;
  if (deadline && (!state->deadline || *deadline < *state->deadline)) state->deadline = deadline;
  bool parentCanceled;
  {
    // Checking the flag and joining the list happen under one lock; otherwise a cancel() in
    // between would miss the new child. Expired entries are dropped here, so the list does not
    // grow with every child ever made.
    std::lock_guard lock(state_->mu);
    parentCanceled = state_->canceled;
    if (!parentCanceled) {
      std::erase_if(state_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      state_->children.push_back(state);
    }
  }
  // No lock needed: no other thread can reach this state yet.
  if (parentCanceled) state->canceled = true;
  return Context(std::move(state));
}

Context Context::withCancel() const { return child(std::nullopt); }
Context Context::withDeadline(Clock::time_point deadline) const { return child(deadline); }
Context Context::withTimeout(Clock::duration timeout) const { return child(Clock::now() + timeout); }

void Context::cancel() const { state_->cancel(); }

std::optional<Context::Clock::time_point> Context::deadline() const { return state_->deadline; }

// Cancellation is tested first, so it is the reason given even when the deadline has passed too.
std::optional<ContextEnd> Context::end() const {
  if (state_->isCanceled()) return ContextEnd::canceled;
  if (state_->deadline && Clock::now() >= *state_->deadline) return ContextEnd::deadlineExceeded;
  return std::nullopt;
}

bool Context::done() const { return end().has_value(); }

std::optional<Error> Context::err() const {
  if (auto e = end()) return contextError(*e);
  return std::nullopt;
}

// With a timeout of 5 s and a deadline 2 s away it wakes after 2 s and returns true. An earlier
// cancellation returns at once, as the predicate is tested before sleeping. The lock's scope ends
// before done(), which locks the same mutex again.
bool Context::waitFor(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  if (state_->deadline) until = std::min(until, *state_->deadline);
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_until(lock, until, [&] { return state_->canceled; });
  }
  return done();
}

// The payload lets callers find the reason with find<ContextEnd>() even after the error has been
// wrapped.
Error contextError(ContextEnd end) {
  if (end == ContextEnd::canceled) return Error("context canceled").withPayload(end);
  return Error("context deadline exceeded").withPayload(end);
}

}  // namespace kl
