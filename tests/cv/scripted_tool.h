/*
 * Replaces the process runner in tests, so code that starts a hidden tool can be driven through
 * chosen output and failures without a real process.
 */
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "sys/process.h"

namespace kl::test {

// Answers each run from a script, in turn, and keeps the calls.
struct ScriptedTool final : sys::Processes {
  std::deque<Result<std::string>> answers;
  std::vector<std::vector<std::string>> calls;

  Result<std::string> selfPath() override { return std::string("KLPush.exe"); }
  Result<> startDetached(const std::string&, const std::vector<std::string>&, bool) override {
    return fail("not expected");
  }
  Result<std::string> runHidden(const Context&, const std::string& program,
                                const std::vector<std::string>& args) override {
    std::vector<std::string> call{program};
    call.insert(call.end(), args.begin(), args.end());
    // Kept before the script is checked, so a run without an answer still shows up in the calls.
    calls.push_back(call);
    if (answers.empty()) return fail("no answer scripted");
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

}  // namespace kl::test
