#pragma once

#include <deque>
#include <functional>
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
  // What the waited-for starts give, one exit code (or failure) each; a start with
  // none left fails.
  std::deque<Result<uint32_t>> exits;
  // Each waited-for start, kept as the detached ones are.
  std::vector<Started> waited;
  // Runs after each waited-for start, before it gives its answer.
  std::function<void()> onWait;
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

  Result<uint32_t> startAndWait(const std::string& program, const std::vector<std::string>& args) override {
    waited.push_back({program, args, false});
    if (onWait) onWait();
    if (exits.empty()) return fail("{} was not expected to start", program);
    auto exit = std::move(exits.front());
    exits.pop_front();
    return exit;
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
};

}  // namespace kl::test
