// The real KLPush.exe opening its window under Wine, with the fake browser named
// under App Paths in place of Microsoft Edge.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/file.h"
#include "base/handle_win32.h"
#include "support/app_data.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/win32/fake_edge.h"
#include "support/win32/program_run.h"
#include "sys/win32/wide.h"

namespace kl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Turns an absolute Unix path into the one Wine programs use, where drive Z: stands for the Unix
// root: "/build/a.exe" becomes "Z:\build\a.exe". The path must begin with a slash, since "Z:"
// followed by anything else is relative to the current folder of that drive.
std::string windowsPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

// One KLPush.exe started with the fake browser in the given mode.
struct Started : test::RunningProgram {
  // The mode travels as an environment variable beside the arguments, so KLPush.exe's own command
  // line stays as a user's would be. An empty mode is what the tests pass when they want no
  // special behaviour.
  Started(const std::string& program, const std::vector<std::string>& args, const std::string& mode)
      : RunningProgram(program, args, {{"KL_FAKE_BROWSER_MODE", mode}}) {}
};

// Each test starts KLPush.exe, finds the browser's window with awaitWindow(), and then judges the
// run by three traces: browser.log through logged(), push.log through pushLog(), and the exit
// status. The log lines are read again at each call, so a result taken too early has to be polled
// for.
class WindowExeTest : public ::testing::Test {
 protected:
  // A browser whose KLPush.exe a failed test ended would stay open for the next one.
  void TearDown() override {
    // Runs before the members are destroyed, so browser.log can still be read here. A process that
    // has already gone gives an empty handle or a signalled one, and both are passed over.
    for (const auto& [pid, line] : logged("start")) {
      win32::Handle browser(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
      if (browser && WaitForSingleObject(browser.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(browser.get(), 1);
        // TerminateProcess returns before the process has ended. The wait gives it up to five
        // seconds to let go of its files before the temporary folders are removed.
        WaitForSingleObject(browser.get(), 5000);
      }
    }
  }

  // The lines of browser.log that have this kind ("start", "navigate", ...), without
  // the process id, each with that id.
  std::vector<std::pair<DWORD, std::string>> logged(const std::string& kind) {
    std::vector<std::pair<DWORD, std::string>> found;
    std::string log = readFile(browserFolder.path() / "browser.log").value_or("");
    // "12 start --app=x" yields {12, "--app=x"} and "12 exit" yields {12, ""}, while "12 started"
    // does not match the kind "start". The kind is pasted in as part of the pattern, so a dot in
    // it matches any character.
    std::regex line("^(\\d+) " + kind + "(?: (.*))?$");
    for (size_t at = 0; at < log.size();) {
      size_t end = log.find('\n', at);
      std::smatch m;
      // On a last line without a newline, end is npos. substr then cuts the huge length down to
      // what is left, and the step below moves to the end of the log, which ends the loop.
      std::string text = log.substr(at, end - at);
      if (std::regex_match(text, m, line)) found.emplace_back(std::stoul(m[1]), m[2]);
      at = end == std::string::npos ? log.size() : end + 1;
    }
    return found;
  }

  // The fake browser's window once it carries the page's title.
  HWND awaitWindow(DWORD browserNotThisOne = 0) {
    // Polls every 50 ms for up to 30 seconds. The inner loop walks through all windows of this
    // class and title, because an earlier browser's window may still be open beside the new one.
    // With the default of 0 no browser is left out.
    for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
      for (HWND w = FindWindowExW(nullptr, nullptr, L"KLFakeBrowser", L"Push to Kerfloom"); w != nullptr;
           w = FindWindowExW(nullptr, w, L"KLFakeBrowser", L"Push to Kerfloom")) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != browserNotThisOne) return w;
      }
    }
    // A function that returns a value cannot use the ASSERT macros, so the failure is recorded and
    // null returned. Callers check for null before they use the window.
    ADD_FAILURE() << "no window titled from the page";
    return nullptr;
  }

  std::string pushLog() { return readFile(appData.settings() / "push.log").value_or(""); }

  // Starts each search one character after the last hit. An empty text, as from a log that does
  // not exist yet, counts as 0.
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // The order of these members matters: appData must exist before program is installed into it,
  // and browserFolder before browserEnv takes its path.
  test::ScopedAppData appData;
  // The installed copy: a window started from any other copy installs that copy first.
  const std::string program = appData.install(pathFromUtf8(windowsPath(KLPUSH_EXE)));
  test::TempDir browserFolder;
  test::ScopedEnv browserEnv{"KL_FAKE_BROWSER", browserFolder.utf8()};
  test::FakeEdgeInstalled edge{windowsPath(FAKE_BROWSER_EXE)};
};

// A window of this test titled as the push window, which counts the closes asked of it.
class TitledWindow {
 public:
  // A window's messages go only to the thread that created it, so the window gets a thread of its
  // own with a message loop. The test's thread can then block on a program while closes are still
  // being counted.
  TitledWindow() {
    thread_ = std::thread([this] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        // Returning here without DefWindowProcW is what keeps the window open, since the default
        // handling of WM_CLOSE destroys it.
        if (m == WM_CLOSE) {
          ++*reinterpret_cast<int*>(GetWindowLongPtrW(w, GWLP_USERDATA));
          return 0;
        }
        return DefWindowProcW(w, m, wp, lp);
      };
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"KLTitledWindow";
      // The result is not checked: a second TitledWindow in the same process finds the class
      // already registered, and its window uses that registration.
      RegisterClassW(&wc);
      // Without WS_VISIBLE nothing is shown, yet a search by title still finds a hidden top-level
      // window.
      HWND w = CreateWindowExW(0, wc.lpszClassName, L"Push to Kerfloom", WS_OVERLAPPEDWINDOW, 0, 0, 300, 300, nullptr,
                               nullptr, wc.hInstance, nullptr);
      SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&closes));
      // Published last, so that once the constructor sees a window the pointer to the counter is
      // already in place.
      window_ = w;
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      DestroyWindow(w);
    });
    while (window_ == nullptr) std::this_thread::sleep_for(10ms);
  }
  // WM_QUIT goes to the thread and not to the window: GetMessageW returns 0, the loop ends, and
  // the thread destroys its own window, which no other thread may do. The join keeps the members
  // alive until then.
  ~TitledWindow() {
    PostThreadMessageW(GetWindowThreadProcessId(window_, nullptr), WM_QUIT, 0, 0);
    thread_.join();
  }
  std::atomic<int> closes = 0;

 private:
  std::atomic<HWND> window_ = nullptr;
  std::thread thread_;
};

TEST_F(WindowExeTest, OpensOneWindowOnThePageKeepsItsSizeAndEndsWhenItCloses) {
  Started klpush(program, {}, "");
  HWND window = awaitWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(std::filesystem::exists(appData.settings() / "last-launch.txt"));

  auto starts = logged("start");
  ASSERT_EQ(starts.size(), 1u);
  const std::string& line = starts[0].second;
  std::smatch app;
  ASSERT_TRUE(std::regex_search(line, app, std::regex("--app=(http://127\\.0\\.0\\.1:\\d+/)( |$)"))) << line;
  for (const char* s : {"--remote-debugging-pipe", "--window-size=480,760", "--no-first-run",
                        "--no-default-browser-check", "--disable-extensions", "--disable-sync"}) {
    EXPECT_NE(line.find(s), std::string::npos) << s << " in " << line;
  }
  EXPECT_NE(line.find("--user-data-dir=" + pathToUtf8(appData.settings() / "webview")), std::string::npos) << line;
  EXPECT_EQ(line.find("remote-debugging-port"), std::string::npos) << line;
  // A plain search for two characters, so a switch such as "--port=" would trip it as well.
  EXPECT_EQ(line.find("t="), std::string::npos) << "the token is on the command line: " << line;
  // The window takes its title from the page of --app, a moment before the host
  // sends the tokened address over the pipe.
  auto navigated = logged("navigate");
  for (auto until = Clock::now() + 20s; navigated.empty() && Clock::now() < until; navigated = logged("navigate")) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(navigated.size(), 1u);
  EXPECT_TRUE(std::regex_match(navigated[0].second, std::regex(app[1].str() + "\\?t=[0-9a-f]{48}")))
      << navigated[0].second;
  EXPECT_FALSE(logged("no pipe").size());

  // A resize below the minimum is put back.
  SetWindowPos(window, nullptr, 0, 0, 300, 400, SWP_NOMOVE | SWP_NOZORDER);
  RECT r{};
  // The loop ends as soon as both sides reach the minimum, and the checks after it want exactly
  // that size: a window put back to 500 by 760 would leave the loop and still fail.
  for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    GetWindowRect(window, &r);
    if (r.right - r.left >= 480 && r.bottom - r.top >= 760) break;
  }
  EXPECT_EQ(r.right - r.left, 480);
  EXPECT_EQ(r.bottom - r.top, 760);

  PostMessageW(window, WM_CLOSE, 0, 0);
  // PostMessageW does not wait for the window to close, so the program's end is the sign that the
  // close went through.
  EXPECT_EQ(klpush.wait(20s), std::optional<DWORD>(0));
  EXPECT_EQ(pushLog().find("stopped"), std::string::npos) << pushLog();
}

TEST_F(WindowExeTest, ThePagesCloseClosesTheBrowserAndEndsWithStatusZero) {
  Started klpush(program, {}, "call-binding");
  // The program has to end without any close from the test. Waiting for that first means the log
  // is complete when the calls are counted.
  EXPECT_EQ(klpush.wait(30s), std::optional<DWORD>(0));
  EXPECT_EQ(logged("call Runtime.addBinding").size(), 1u);
  EXPECT_EQ(logged("call Browser.close").size(), 1u);
  EXPECT_EQ(logged("exit").size(), 1u);
}

TEST_F(WindowExeTest, ASecondStartClosesTheFirstWindow) {
  // Its browser's window would not close when asked, as while the page asks whether to leave.
  Started first(program, {}, "ignore-close");
  ASSERT_NE(awaitWindow(), nullptr);
  // Taken before the second start, so that awaitWindow() can tell the second browser's window from
  // this one.
  DWORD firstBrowser = logged("start").at(0).first;
  Started second(program, {"--mozaik"}, "");
  EXPECT_EQ(first.wait(20s), std::optional<DWORD>(0));
  HWND window = awaitWindow(firstBrowser);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(count(pushLog(), "closing a Push to Kerfloom window that was already open"), 1u) << pushLog();
  EXPECT_EQ(count(pushLog(), "did not close"), 0u) << pushLog();
  // One browser for each program: neither fell back to a second, plain browser as in the "silent"
  // mode.
  EXPECT_EQ(logged("start").size(), 2u);
  // The first program closed its browser itself: a close of the browser's window would
  // meet the page's question whether to leave while a push runs.
  EXPECT_TRUE(logged("wm_close").empty());
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(second.wait(20s), std::optional<DWORD>(0));
}

// Another process's message box of the same title, such as a stop's, stays to be read.
// A window without the pipe, whose program cannot end its browser over it, closes too.
TEST_F(WindowExeTest, ASecondStartClosesAFirstWindowWithoutThePipe) {
  Started first(program, {}, "silent");
  // In this mode one program starts two browsers, first with the pipe and then without. The second
  // "start" line marks the plain one, whose window must be up before the other program starts.
  for (auto until = Clock::now() + 40s; Clock::now() < until && logged("start").size() < 2;) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(logged("start").size(), 2u);
  DWORD plainBrowser = logged("start").at(1).first;
  ASSERT_NE(awaitWindow(logged("start").at(0).first), nullptr);
  auto started = Clock::now();
  Started second(program, {}, "");
  EXPECT_EQ(first.wait(20s), std::optional<DWORD>(0));
  // The eight seconds cover the second program's own start as well as the end of the first.
  EXPECT_LT(Clock::now() - started, 8s) << "the first window stayed until its time for closing ran out";
  HWND window = awaitWindow(plainBrowser);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(count(pushLog(), "did not close"), 0u) << pushLog();
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(second.wait(20s), std::optional<DWORD>(0));
}

TEST_F(WindowExeTest, ASecondStartLeavesAMessageBoxOfTheSameTitleAlone) {
  std::atomic<int> answer = 0;
  // MessageBoxW blocks until it is answered, hence the thread. It returns a value other than 0 for
  // a pressed button, so answer stays 0 as long as the box is open.
  std::thread box([&] { answer = MessageBoxW(nullptr, L"Unread", L"Push to Kerfloom", MB_OK); });
  // #32770 is the system's class for dialogs, which tells the box from other windows of the same
  // title.
  auto findBox = [] { return FindWindowW(L"#32770", L"Push to Kerfloom"); };
  for (auto until = Clock::now() + 10s; Clock::now() < until && findBox() == nullptr;)
    std::this_thread::sleep_for(20ms);
  ASSERT_NE(findBox(), nullptr);
  {
    Started klpush(program, {}, "");
    HWND window = awaitWindow();
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that was not joined,
    // which ends the whole test process.
    EXPECT_NE(window, nullptr);
    EXPECT_EQ(answer, 0) << "the box was closed";
    EXPECT_EQ(count(pushLog(), "closing a Push to Kerfloom window"), 0u) << pushLog();
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(klpush.wait(20s), std::optional<DWORD>(0));
  }
  // Does what pressing OK does, so MessageBoxW returns IDOK and the thread can be joined.
  PostMessageW(findBox(), WM_COMMAND, IDOK, 0);
  box.join();
  EXPECT_EQ(answer, IDOK);
}

// A window of the title that no program of ours holds, and that stays open.
TEST_F(WindowExeTest, AnEarlierWindowThatStaysOpenDelaysTheStartAboutThreeSeconds) {
  TitledWindow stays;
  auto started = Clock::now();
  Started second(program, {}, "");
  // Cannot return the window of stays, which has the same title but another class.
  HWND window = awaitWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_GE(Clock::now() - started, 2500ms);
  EXPECT_EQ(count(pushLog(), "closing a Push to Kerfloom window that was already open"), 1u) << pushLog();
  EXPECT_EQ(count(pushLog(), "a Push to Kerfloom window that was already open did not close"), 1u) << pushLog();
  // Twenty closes in about three seconds means one at least every 150 ms or so: the program keeps
  // asking and does not ask just once.
  EXPECT_GE(stays.closes, 20);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(second.wait(20s), std::optional<DWORD>(0));
}

TEST_F(WindowExeTest, ASilentPipeOpensAPlainWindowInAFolderOfItsOwnWithoutTheToken) {
  Started klpush(program, {}, "silent");
  for (auto until = Clock::now() + 40s; Clock::now() < until && logged("start").size() < 2;) {
    std::this_thread::sleep_for(100ms);
  }
  auto starts = logged("start");
  ASSERT_EQ(starts.size(), 2u);
  HWND window = awaitWindow(starts[0].first);
  ASSERT_NE(window, nullptr);
  EXPECT_NE(starts[0].second.find("--remote-debugging-pipe"), std::string::npos) << starts[0].second;
  const std::string& plain = starts[1].second;
  EXPECT_EQ(plain.find("--remote-debugging-pipe"), std::string::npos) << plain;
  for (const auto& [pid, line] : starts) EXPECT_EQ(line.find("t="), std::string::npos) << line;
  std::smatch folder;
  // The plain browser's folder ends in "webview-" and eight hex digits, unlike the "webview" used
  // with the pipe. The path is captured so that its removal can be checked once the program has
  // ended.
  ASSERT_TRUE(std::regex_search(plain, folder, std::regex("--user-data-dir=(\\S*\\\\webview-[0-9a-f]{8})( |$)")))
      << plain;
  EXPECT_NE(plain.find("--app=file:///"), std::string::npos) << plain;
  // The address with the token shows up in this log line, while neither browser's command line may
  // carry it.
  auto handoff = logged("handoff");
  ASSERT_EQ(handoff.size(), 1u);
  EXPECT_TRUE(std::regex_match(handoff[0].second, std::regex("http://127\\.0\\.0\\.1:\\d+/\\?t=[0-9a-f]{48}")))
      << handoff[0].second;
  EXPECT_NE(pushLog().find("the push window opens without its browser's pipe"), std::string::npos) << pushLog();

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(klpush.wait(20s), std::optional<DWORD>(0));
  EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(folder[1].str())));
}

TEST_F(WindowExeTest, WithoutABrowserTheBoxSaysSoAndTheStatusIsOne) {
  // The fixture has already registered the fake browser, so its key has to go before the program
  // starts and looks for it.
  RegDeleteKeyW(HKEY_CURRENT_USER, test::FakeEdgeInstalled::kKey);
  Started klpush(program, {}, "");
  EXPECT_EQ(klpush.wait(30s), std::optional<DWORD>(1));
  ASSERT_TRUE(klpush.box.has_value());
  EXPECT_EQ(*klpush.box,
            "this PC is missing Microsoft Edge, which draws the window. Install it from https://www.microsoft.com/edge "
            "and press Push to Kerfloom again");
  EXPECT_NE(pushLog().find(" stopped: this PC is missing Microsoft Edge"), std::string::npos) << pushLog();
  EXPECT_TRUE(logged("start").empty());
}

TEST_F(WindowExeTest, ABrowserThatEndsAtOnceIsNotCalledMissing) {
  Started klpush(program, {}, "end-at-once");
  EXPECT_EQ(klpush.wait(30s), std::optional<DWORD>(1));
  ASSERT_TRUE(klpush.box.has_value());
  EXPECT_EQ(*klpush.box,
            "the browser that draws the window did not start. Restart this PC, then press Push to Kerfloom again");
  // The log names the browser's path and the box does not. The single "start" line below shows
  // that the browser did run and was not tried again.
  EXPECT_NE(pushLog().find("could not open the push window: " + windowsPath(FAKE_BROWSER_EXE) +
                           " ended as soon as it started"),
            std::string::npos)
      << pushLog();
  EXPECT_EQ(logged("start").size(), 1u);
}

TEST_F(WindowExeTest, ServeLooksForNoWindow) {
  TitledWindow open;
  {
    Started serving(program, {"--serve"}, "");
    // No value means the program was still running after four seconds, longer than the roughly
    // three a start spends on closing an earlier window.
    EXPECT_FALSE(serving.wait(4s).has_value()) << "--serve ended";
    // Shows that the program got as far as writing its files, so the zero counts below do not come
    // from one that never began.
    EXPECT_TRUE(std::filesystem::exists(appData.settings() / "last-launch.txt"));
  }
  EXPECT_EQ(open.closes, 0);
  EXPECT_TRUE(logged("start").empty());
  EXPECT_EQ(pushLog().find("closing a Push to Kerfloom window"), std::string::npos) << pushLog();
}

}  // namespace
}  // namespace kl
