#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys/process.h"

namespace kl::test {

// Processes that keep what they were asked to start or run and start nothing,
// unless told what a start does; hidden runs answer from a script, in turn.
class FakeProcesses final : public sys::Processes {
 public:
  struct Started {
    std::string program;
    std::vector<std::string> args;
    bool hidden = false;
  };

  Result<std::string> self = std::string("C:\\Users\\Ana\\AppData\\Local\\Programs\\Kerfloom Push\\KLPush.exe");
  // What a start gives after it is kept; succeeds when empty.
  std::function<Result<>(const Started&)> onStart;
  std::vector<Started> started;
  // What the children give, one exit code each, or a failure to start; a start with
  // none left fails.
  std::deque<Result<uint32_t>> exits;
  // Each child started, kept as the detached ones are.
  std::vector<Started> waited;
  // Runs when a child ends, before it gives its exit code.
  std::function<void()> onWait;
  // Whether a child has ended yet, asked at each of its waits; unset, it ends at its
  // first. Ending, it gives its exit code from `exits`.
  std::function<bool()> childEnded;
  int childWaits = 0;
  int killed = 0;
  // What the hidden runs give, one answer each; a run with none left fails.
  std::deque<Result<std::string>> answers;
  // Each hidden run: the program, then its arguments; and the variables it was given.
  std::vector<std::vector<std::string>> runs;
  std::vector<Environment> environments;

  Result<std::string> selfPath() override { return self; }

  Result<> startDetached(const std::string& program, const std::vector<std::string>& args, bool hidden) override {
    started.push_back({program, args, hidden});
    if (onStart) return onStart(started.back());
    return {};
  }

  Result<std::unique_ptr<sys::Child>> startChild(const std::string& program,
                                                 const std::vector<std::string>& args) override {
    waited.push_back({program, args, false});
    if (exits.empty()) return fail("{} was not expected to start", program);
    auto exit = std::move(exits.front());
    exits.pop_front();
    if (!exit) return fail(std::move(exit.error()));
    return std::make_unique<Child>(*this, *exit);
  }

  Result<std::string> runHidden(const Context&, const std::string& program, const std::vector<std::string>& args,
                                const Environment& extra = {}) override {
    std::vector<std::string> run{program};
    run.insert(run.end(), args.begin(), args.end());
    runs.push_back(std::move(run));
    environments.push_back(extra);
    if (answers.empty()) return fail("{} was not expected to run", program);
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }

  Result<std::string> systemProgram(std::string_view name) override {
    return "C:\\Windows\\system32\\" + std::string(name) + ".exe";
  }

 private:
  class Child final : public sys::Child {
   public:
    Child(FakeProcesses& processes, uint32_t exit) : processes_(processes), exit_(exit) {}
    Result<std::optional<uint32_t>> wait(std::chrono::milliseconds) override {
      ++processes_.childWaits;
      if (!ended_) ended_ = !processes_.childEnded || processes_.childEnded();
      if (!ended_) return std::nullopt;
      if (!told_ && processes_.onWait) processes_.onWait();
      told_ = true;
      return std::optional<uint32_t>(exit_);
    }
    void kill() override {
      ++processes_.killed;
      ended_ = true;
      exit_ = 1;
    }

   private:
    FakeProcesses& processes_;
    uint32_t exit_;
    bool ended_ = false;
    bool told_ = false;
  };
};

}  // namespace kl::test
