// The DevTools client against a scripted browser on an in-memory pipe.
#include "window/devtools.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/result.h"
#include "support/window/scripted_pipe.h"

namespace kl::window {
namespace {

using nlohmann::json;
using test::ScriptedPipe;
using namespace std::chrono_literals;

// Each case feeds its chunks in order to one Frames and takes out what is complete after each
// chunk, so a message cut between chunks shows whether the rest is kept until its NUL arrives.
TEST(Frames, SplitsTheStreamAtEachNul) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
  };
  // 40 bytes, over the limit of 32 given below. Cut into 20 and 20, neither piece is too long
  // alone, so the limit must count the whole message.
  const std::string big(40, 'x');
  // Strings with a NUL inside are built with an explicit length, since a plain literal would end
  // at the first NUL. {"a":1} and {"b":2} are 7 bytes each, and their two NULs make 16. Change the
  // length along with the text.
  Case cases[] = {
      {"one message in pieces", {"{\"id\"", ":1}", std::string("\0", 1)}, {"{\"id\":1}"}},
      {"two in one piece", {std::string("{\"a\":1}\0{\"b\":2}\0", 16)}, {"{\"a\":1}", "{\"b\":2}"}},
      {"an unfinished one waits", {std::string("{}\0{\"c\"", 7)}, {"{}"}},
      {"an empty message", {std::string("\0{}\0", 4)}, {"", "{}"}},
      // Longer than the limit of 32: dropped up to its end, the next one kept.
      {"too long", {big.substr(0, 20), big.substr(20), std::string("\0{}\0", 4)}, {"{}"}},
      {"too long in one piece", {big + std::string("\0{\"d\":4}\0", 9)}, {"{\"d\":4}"}},
  };
  for (const Case& c : cases) {
    // A new one for each case, so that an unfinished or dropped message does not run into the next
    // case.
    Frames frames(32);
    std::vector<std::string> got;
    for (const std::string& chunk : c.chunks) {
      frames.add(chunk);
      while (auto m = frames.next()) got.push_back(*m);
    }
    EXPECT_EQ(got, c.messages) << c.name;
  }
}

// Copies the id from the command, which is what pairs an answer with its call.
std::string reply(const json& command, json result) {
  return json{{"id", command["id"]}, {"result", std::move(result)}}.dump();
}

// Two calls are answered in turn, one with a result and one with an error, while unrelated
// messages arrive around them. It also counts how often the client wakes its owner.
TEST(DevTools, MatchesAnswersToCallsAndQueuesEvents) {
  ScriptedPipe pipe;
  pipe.answer = [](const json& c) -> std::vector<std::string> {
    std::string method = c["method"];
    // Of the two events here only Target.targetCreated may reach the owner. The one nested 200
    // arrays deep is valid JSON but must be dropped, and an id that is a string or belongs to no
    // call must not end the wait.
    if (method == "Browser.getVersion") {
      // Noise first, an event, another call's id, then the answer.
      return {"not json",
              "[1,2]",
              R"({"method":"Deep","params":{"a":)" + std::string(200, '[') + std::string(200, ']') + "}}",
              R"({"id":"7"})",
              R"({"id":999,"result":{}})",
              R"({"method":"Target.targetCreated","params":{"targetInfo":{"type":"page"}},"sessionId":"S1"})",
              reply(c, {{"product", "Chrome/1"}})};
    }
    if (method == "Runtime.evaluate") {
      // EXPECT and not ASSERT, because a fatal assertion can be used only in a function that
      // returns void.
      EXPECT_EQ(c["sessionId"], "S1");
      EXPECT_EQ(c["params"]["expression"], "1+1");
      return {R"({"id":)" + c["id"].dump() + R"(,"error":{"code":-32000,"message":"no such context"}})"};
    }
    return {reply(c, json::object())};
  };
  std::atomic<int> wakes = 0;
  {
    // Lives in its own block so that the client is gone before the last count of wakes is read.
    DevTools devtools(pipe, [&] { ++wakes; });
    Context ctx = Context::background().withTimeout(5s);
    auto version = devtools.call(ctx, "Browser.getVersion");
    ASSERT_OK(version);
    EXPECT_EQ((*version)["product"], "Chrome/1");

    auto refused = devtools.call(ctx, "Runtime.evaluate", {{"expression", "1+1"}}, "S1");
    ASSERT_ERROR(refused, "the browser refused Runtime.evaluate: no such context");

    auto events = devtools.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].method, "Target.targetCreated");
    EXPECT_EQ(events[0].sessionId, "S1");
    EXPECT_EQ(events[0].params["targetInfo"]["type"], "page");
    EXPECT_TRUE(devtools.takeEvents().empty());
    // One wake for the one queued event. Answers, refusals and noise do not wake the owner.
    EXPECT_EQ(wakes, 1);

    EXPECT_NE(pipe.commands[0]["id"], pipe.commands[1]["id"]);
    // A call made without a session leaves the member out and does not send an empty one.
    EXPECT_FALSE(pipe.commands[0].contains("sessionId"));
    // Closed while the client is still alive, so that it notices and wakes its owner the second
    // time.
    pipe.close();
  }
  EXPECT_EQ(wakes, 2);  // once more for the closed pipe
}

// Ten events more than the limit are sent, numbered from 0. Numbers 0 to 9 fall out, so the first
// one kept is 10 and the last is the limit plus 9.
TEST(DevTools, KeepsOnlyTheNewestEventsForAnOwnerThatDoesNotTakeThem) {
  ScriptedPipe pipe;
  const size_t sent = DevTools::kEventLimit + 10;
  pipe.answer = [&](const json& c) {
    std::vector<std::string> messages;
    for (size_t i = 0; i < sent; ++i)
      messages.push_back(json{{"method", "Page.frameNavigated"}, {"params", {{"n", i}}}}.dump());
    // The answer goes after the events, so by the time the call returns the client has read them
    // all.
    messages.push_back(reply(c, json::object()));
    return messages;
  };
  // No wake function is given, and the client must do without one.
  DevTools devtools(pipe, nullptr);
  ASSERT_TRUE(devtools.call(Context::background().withTimeout(5s), "Page.enable"));
  auto events = devtools.takeEvents();
  ASSERT_EQ(events.size(), DevTools::kEventLimit);
  EXPECT_EQ(events.front().params["n"], sent - DevTools::kEventLimit);
  EXPECT_EQ(events.back().params["n"], sent - 1);
  pipe.close();
}

// The browser never answers here, so each call can end only by its deadline, by a cancel or by the
// closing of the pipe.
TEST(DevTools, AWaitEndsWithThePipeOrTheContext) {
  ScriptedPipe pipe;
  pipe.answer = [](const json&) { return std::vector<std::string>{}; };
  DevTools devtools(pipe, nullptr);

  auto late = devtools.call(Context::background().withTimeout(100ms), "Browser.getVersion");
  ASSERT_ERROR(late, "the browser did not answer Browser.getVersion: context deadline exceeded");
  // The context's end stays in the error as a typed cause, so a caller can tell a timeout from a
  // refusal without reading the text.
  EXPECT_NE(late.error().find<ContextEnd>(), nullptr);

  Context cancelled = Context::background().withCancel();
  std::thread canceller([&] {
    // The pause gives the call below time to be waiting already when the cancel comes.
    std::this_thread::sleep_for(50ms);
    cancelled.cancel();
  });
  EXPECT_FALSE(devtools.call(cancelled, "Browser.getVersion"));
  canceller.join();

  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    pipe.close();
  });
  // This context has no deadline and nobody cancels it, so only the closing pipe can end the wait.
  auto closed = devtools.call(Context::background(), "Browser.close");
  closer.join();
  ASSERT_ERROR(closed, "the browser closed its DevTools pipe before it answered Browser.close");
  EXPECT_TRUE(devtools.closed());
  // A call after the close must fail by itself: with this context it would otherwise wait forever.
  EXPECT_FALSE(devtools.call(Context::background(), "Browser.close"));
}

}  // namespace
}  // namespace kl::window
