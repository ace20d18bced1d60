// The window host against a browser that sends what no browser should: members of the
// wrong kind, or missing. Nothing of it may throw; the host goes on or gives an error.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "support/app_data.h"
#include "support/result.h"
#include "support/window/scripted_pipe.h"
#include "window/browser_host.h"

namespace kl::window {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A browser process that is only its pipe.
class ScriptedBrowser final : public BrowserProcess {
 public:
  // Public because the launcher sets its answer function before the host has the browser, and the
  // events test sends through it directly.
  test::ScriptedPipe pipe_;

  Pipe& pipe() override { return pipe_; }
  // Gives true once kill() has run, and false after a wake or a timeout. The wake is used up by
  // the wait that sees it, while ended_ stays set, so each later wait returns at once.
  bool wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a wake() that came before this wait is not lost.
    woken_.wait_for(lock, timeout, [&] { return wake_ || ended_; });
    wake_ = false;
    return ended_;
  }
  void wake() override {
    std::lock_guard lock(mutex_);
    wake_ = true;
    woken_.notify_all();
  }
  void askToClose() override {}
  void kill() override {
    {
      // The inner block gives the mutex back before the pipe closes. If closing led to a call of
      // wake() on this object, that call would need the same mutex, which cannot be locked twice.
      std::lock_guard lock(mutex_);
      ended_ = true;
      woken_.notify_all();
    }
    pipe_.close();
  }
  void decorate(const std::string&, int, int) override {}

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
  bool ended_ = false;
};

// Answers each method as a browser would, unless the case gives its own answer: the
// whole message, with "ID" in place of the command's id.
class ScriptedLauncher final : public BrowserLauncher {
 public:
  // Keyed by method. An entry replaces the built-in answer to every command of that method, not
  // just the first.
  std::map<std::string, std::string> answers;
  // Not owned: the host holds the process, so this is good only while the host keeps it. It stays
  // null until start() runs.
  ScriptedBrowser* last = nullptr;

  Result<std::string> find() override { return std::string("browser"); }
  Result<std::unique_ptr<BrowserProcess>> start(const std::string&, const std::vector<std::string>&) override {
    auto browser = std::make_unique<ScriptedBrowser>();
    // The function holds a pointer to this launcher, so the launcher must outlive the browsers it
    // starts.
    browser->pipe_.answer = [this](const json& c) { return std::vector<std::string>{answer(c)}; };
    last = browser.get();
    return browser;
  }
  bool profileHeld(const std::filesystem::path&) override { return false; }
  Placement centre(int, int) override { return {}; }

 private:
  std::string answer(const json& command) {
    std::string method = command.value("method", "");
    // Kept as JSON text, so it can be pasted into an answer as it is: a number goes in without
    // quotes.
    std::string id = command["id"].dump();
    if (auto given = answers.find(method); given != answers.end()) {
      std::string text = given->second;
      // Only the first "ID" is replaced, and case counts, so "targetId" and "sessionId" are left
      // as they are. With id 3, {"id":ID,"result":null} becomes {"id":3,"result":null}.
      if (size_t at = text.find("ID"); at != std::string::npos) text.replace(at, 2, id);
      return text;
    }
    // A method with no case below still gets an answer, an empty result, so the host does not wait
    // in vain for it.
    json result = json::object();
    // The extra pair of braces makes targetInfos an array holding one object. With one pair fewer
    // it would be the object itself.
    if (method == "Target.getTargets") result = {{"targetInfos", {{{"type", "page"}, {"targetId", "P"}}}}};
    if (method == "Target.attachToTarget") result = {{"sessionId", "S"}};
    if (method == "Browser.getWindowForTarget") {
      result = {{"windowId", 1}, {"bounds", {{"left", 0}, {"top", 0}, {"width", 480}, {"height", 760}}}};
    }
    return json{{"id", command["id"]}, {"result", result}}.dump();
  }
};

// The host is declared last and so destroyed first, while the launcher, the clock and the data
// folder it was given still exist.
struct Host {
  test::ScopedAppData appData;
  ScriptedLauncher launcher;
  sys::SystemClock clock;
  BrowserHost host{launcher, clock, BrowserHost::Timing{300ms, 50ms, 0ms}};

  // A failed create returns at once, so the other steps run only on a window that was created. The
  // close is bound before the page is asked for.
  Result<> open() {
    if (auto created = host.create({"Push to Kerfloom", 480, 760, appData.path() / "webview"}); !created)
      return created;
    host.setSize(480, 760, SizeHint::minimum);
    host.bind("klClose", [this] { host.terminate(); });
    return host.navigate("http://127.0.0.1:1/?t=00");
  }
};

// Each case spoils the answer to one method and leaves the others well formed. Opening must
// succeed in all of them. What differs is control: it is lost when finding, attaching to or
// enabling the page goes wrong, and kept when only the window's bounds or the navigation answer is
// bad. The bounds() call is there just to show that it does not throw, so its result is dropped.
TEST(BrowserMessages, AnswersOfTheWrongShapeNeverThrow) {
  struct Case {
    const char* method;
    const char* answer;
    bool controlled;  // whether the host still drives the window
  };
  // Some answers are wrong one level down: targetInfos may be an array whose elements are all
  // unusable. 1e300 and -99999999999 are real JSON numbers, but neither fits a 32-bit int.
  const Case cases[] = {
      {"Target.getTargets", R"({"id":ID,"result":{"targetInfos":5}})", false},
      {"Target.getTargets", R"({"id":ID,"result":{"targetInfos":[{"type":1,"targetId":2},"page",null]}})", false},
      {"Target.getTargets", R"({"id":ID,"result":[1,2]})", false},
      {"Target.getTargets", R"({"id":ID})", false},
      {"Target.attachToTarget", R"({"id":ID,"result":{"sessionId":7}})", false},
      {"Target.attachToTarget", R"({"id":ID,"result":null})", false},
      {"Page.enable", R"({"id":ID,"error":{"message":5}})", false},
      {"Page.enable", R"({"id":ID,"error":"no"})", false},
      {"Page.enable", R"({"id":ID,"error":[1]})", false},
      {"Browser.getWindowForTarget", R"({"id":ID,"result":{"windowId":"w","bounds":"wide"}})", true},
      {"Browser.getWindowForTarget", R"({"id":ID,"result":{"bounds":{"width":"480","height":1e300}}})", true},
      {"Browser.getWindowForTarget", R"({"id":ID,"result":{"bounds":{"width":-99999999999,"height":null}}})", true},
      {"Page.navigate", R"({"id":ID,"result":"done"})", true},
  };
  for (const Case& c : cases) {
    Host h;
    h.launcher.answers[c.method] = c.answer;
    auto opened = h.open();
    EXPECT_OK(opened) << c.method << " " << c.answer;
    EXPECT_EQ(h.host.controlled(), c.controlled) << c.method << " " << c.answer;
    (void)h.host.bounds();
    h.host.destroy();
  }
}

// The bad events go first and a proper close last. The run ends through that close, bound in
// open() to terminate(), so the host must get past every bad event to reach it.
TEST(BrowserMessages, EventsOfTheWrongShapeAreLeftAlone) {
  Host h;
  ASSERT_TRUE(h.open());
  ASSERT_TRUE(h.host.controlled());
  for (const char* event : {
           R"({"method":"Runtime.bindingCalled","params":{"name":5}})",
           R"({"method":"Runtime.bindingCalled","params":"__kl_klClose"})",
           R"({"method":"Runtime.bindingCalled"})",
           R"({"method":"Target.targetDestroyed","params":{"targetId":{"id":"P"}}})",
           R"({"method":"Target.detachedFromTarget","params":{"sessionId":["S"]}})",
           R"({"method":"Target.targetCreated","params":{"targetInfo":3}})",
           R"({"method":"Target.targetCreated","params":{"targetInfo":{"url":7}}})",
           R"({"method":"Target.targetCreated","params":{"targetInfo":{"url":"devtools://x","targetId":1}}})",
           R"({"method":5,"params":{}})",
           // Then the page's close, which ends the run.
           R"({"method":"Runtime.bindingCalled","params":{"name":"__kl_klClose","payload":""}})",
       }) {
    // The two asserts above must come first: without a started browser, last would be null here.
    h.launcher.last->pipe_.send(event);
  }
  // No time limit is set here. If the close were lost, nothing in this test would end the run.
  h.host.run();
  h.host.destroy();
}

}  // namespace
}  // namespace kl::window
