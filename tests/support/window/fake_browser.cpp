// A stand-in for the browser that draws the push window, for tests under Wine. It
// takes the switches the real one takes, fetches the page of --app over HTTP and
// opens a top-level window titled from that page's <title>, and answers the DevTools
// commands that the window host sends on the pipe of its C runtime's descriptors 3
// and 4. It raises the WinEvents of its window itself, as Wine does not.
//   KL_FAKE_BROWSER       folder of browser.log, one line per thing it did:
//                         "<pid> start <command line>", "<pid> call <method>",
//                         "<pid> navigate <address>", "<pid> title <title>",
//                         "<pid> handoff <address>" (where a file page of --app sends it)
//   KL_FAKE_BROWSER_MODE  any of "silent" (never answer on the pipe), "ignore-close"
//                         (stay open on WM_CLOSE), "call-binding" (call the page's
//                         bound function once the page is open)
#include <windows.h>

#include <io.h>
#include <shellapi.h>
#include <winhttp.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/file.h"
#include "base/text.h"

namespace {

using nlohmann::json;

constexpr UINT kCloseFromPipe = WM_APP + 1;
constexpr UINT kSetTitle = WM_APP + 2;
constexpr UINT kSizeEnded = WM_APP + 3;

std::string narrow(std::wstring_view w) {
  return kl::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}
std::wstring widen(std::string_view s) {
  std::u16string u = kl::toUtf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string mode = kl::getEnv("KL_FAKE_BROWSER_MODE");
bool hasMode(const char* m) { return mode.find(m) != std::string::npos; }

void note(const std::string& what) {
  std::string folder = kl::getEnv("KL_FAKE_BROWSER");
  if (folder.empty()) return;
  (void)kl::appendToFile(kl::pathFromUtf8(folder) / "browser.log",
                         std::to_string(GetCurrentProcessId()) + " " + what + "\n");
}

// The page's body over HTTP, empty when it could not be had.
std::string fetch(const std::string& address) {
  std::wstring url = widen(address);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256] = {};
  wchar_t path[2048] = {};
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  wchar_t extra[2048] = {};
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 2048;
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return "";
  std::wstring target = std::wstring(path) + extra;
  std::string body;
  HINTERNET session = WinHttpOpen(L"fake-browser", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  HINTERNET connection = session ? WinHttpConnect(session, host, parts.nPort, 0) : nullptr;
  HINTERNET request =
      connection ? WinHttpOpenRequest(connection, L"GET", target.c_str(), nullptr, nullptr, nullptr, 0) : nullptr;
  if (request && WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    char chunk[8192];
    DWORD got = 0;
    while (WinHttpReadData(request, chunk, sizeof chunk, &got) && got > 0) body.append(chunk, got);
  }
  if (request) WinHttpCloseHandle(request);
  if (connection) WinHttpCloseHandle(connection);
  if (session) WinHttpCloseHandle(session);
  return body;
}

std::string titleOf(const std::string& page) {
  size_t start = page.find("<title>");
  size_t end = page.find("</title>");
  if (start == std::string::npos || end == std::string::npos || end < start) return "";
  return page.substr(start + 7, end - start - 7);
}

// A file address's path: "file:///Z:/a%20b/open.html" is "Z:/a b/open.html".
std::string filePath(std::string_view address) {
  address.remove_prefix(std::string_view("file:///").size());
  std::string path;
  for (size_t i = 0; i < address.size(); ++i) {
    if (address[i] == '%' && i + 2 < address.size()) {
      path += static_cast<char>(std::stoi(std::string(address.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      path += address[i];
    }
  }
  return path;
}

// Where a local page of --app sends the window on at once (its refresh), as a real
// browser would follow it.
std::string followedAddress(const std::string& app) {
  if (!app.starts_with("file:///")) return app;
  std::string page = kl::readFile(kl::pathFromUtf8(filePath(app))).value_or("");
  size_t start = page.find("url=");
  size_t end = start == std::string::npos ? start : page.find('"', start);
  if (end == std::string::npos) return "";
  std::string address = page.substr(start + 4, end - start - 4);
  for (size_t at; (at = address.find("&amp;")) != std::string::npos;) address.replace(at, 5, "&");
  note("handoff " + address);
  return address;
}

HWND window = nullptr;
std::string windowTitle;  // set by the main thread only

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      note("wm_close");
      if (hasMode("ignore-close")) return 0;
      DestroyWindow(hwnd);
      return 0;
    case kCloseFromPipe:
      DestroyWindow(hwnd);
      return 0;
    case kSetTitle:
      windowTitle = *reinterpret_cast<const std::string*>(lParam);
      SetWindowTextW(hwnd, widen(windowTitle).c_str());
      note("title " + windowTitle);
      return 0;
    case WM_WINDOWPOSCHANGED: {
      // As at the end of a user's resize, the end is told once the change is done, not
      // from inside it: a watcher that answers with a size of its own would otherwise
      // have it undone by the rest of this change.
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!(pos->flags & SWP_NOSIZE)) PostMessageW(hwnd, kSizeEnded, 0, 0);
      break;
    }
    case kSizeEnded:
      NotifyWinEvent(EVENT_SYSTEM_MOVESIZEEND, hwnd, OBJID_WINDOW, CHILDID_SELF);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void setTitleFrom(const std::string& address) {
  std::string title = titleOf(fetch(address));
  SendMessageW(window, kSetTitle, 0, reinterpret_cast<LPARAM>(&title));
}

class PipeServer {
 public:
  PipeServer(HANDLE in, HANDLE out) : in_(in), out_(out) {}

  void serve() {
    std::string buffer;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(in_, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      buffer.append(chunk, got);
      for (size_t end; (end = buffer.find('\0')) != std::string::npos;) {
        json command = json::parse(buffer.substr(0, end), nullptr, false);
        buffer.erase(0, end + 1);
        if (command.is_object()) answer(command);
      }
    }
  }

 private:
  void send(const json& message) {
    std::string text = message.dump();
    text.push_back('\0');
    std::lock_guard lock(mutex_);
    DWORD written = 0;
    WriteFile(out_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

  void answer(const json& command) {
    std::string method = command.value("method", "");
    note("call " + method);
    if (hasMode("silent")) return;
    const json& params = command.contains("params") ? command["params"] : json::object();
    json result = json::object();
    bool close = false;
    if (method == "Browser.getVersion") {
      result = {{"product", "FakeBrowser/1.0"}, {"protocolVersion", "1.3"}};
    } else if (method == "Target.getTargets") {
      result = {{"targetInfos", json::array({{{"targetId", "PAGE"}, {"type", "page"}, {"url", ""}}})}};
    } else if (method == "Target.attachToTarget") {
      result = {{"sessionId", "SESSION"}};
    } else if (method == "Runtime.addBinding") {
      binding_ = params.value("name", "");
    } else if (method == "Page.addScriptToEvaluateOnNewDocument") {
      result = {{"identifier", "1"}};
    } else if (method == "Page.navigate") {
      std::string address = params.value("url", "");
      note("navigate " + address);
      setTitleFrom(address);
      result = {{"frameId", "FRAME"}};
      if (hasMode("call-binding") && !binding_.empty()) {
        std::thread([this] {
          Sleep(300);
          send({{"method", "Runtime.bindingCalled"},
                {"params", {{"name", binding_}, {"payload", ""}, {"executionContextId", 1}}},
                {"sessionId", "SESSION"}});
        }).detach();
      }
    } else if (method == "Browser.getWindowForTarget") {
      RECT r{};
      GetWindowRect(window, &r);
      result = {
          {"windowId", 1},
          {"bounds", {{"left", r.left}, {"top", r.top}, {"width", r.right - r.left}, {"height", r.bottom - r.top}}}};
    } else if (method == "Browser.setWindowBounds") {
      const json& b = params["bounds"];
      SetWindowPos(window, nullptr, 0, 0, b.value("width", 0), b.value("height", 0), SWP_NOMOVE | SWP_NOZORDER);
    } else if (method == "Browser.close") {
      close = true;
    } else if (method != "Target.setDiscoverTargets" && method != "Page.enable" && method != "Runtime.enable") {
      send({{"id", command["id"]}, {"error", {{"code", -32601}, {"message", "'" + method + "' wasn't found"}}}});
      return;
    }
    json reply = {{"id", command["id"]}, {"result", result}};
    if (command.contains("sessionId")) reply["sessionId"] = command["sessionId"];
    send(reply);
    if (close) PostMessageW(window, kCloseFromPipe, 0, 0);
  }

  HANDLE in_;
  HANDLE out_;
  std::mutex mutex_;
  std::string binding_;
};

std::string switchValue(const std::vector<std::string>& args, const std::string& name) {
  for (const std::string& a : args) {
    if (a.starts_with(name + "=")) return a.substr(name.size() + 1);
  }
  return "";
}

std::pair<int, int> numberPair(const std::string& text, std::pair<int, int> otherwise) {
  size_t comma = text.find(',');
  if (comma == std::string::npos) return otherwise;
  return {std::atoi(text.c_str()), std::atoi(text.c_str() + comma + 1)};
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  note("start " + narrow(GetCommandLineW()));
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < count; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  // As an installed browser that a damaged install, a policy or a virus scanner stops.
  if (hasMode("end-at-once")) return 3;

  // The profile is this browser's alone while it runs, as a real browser keeps it.
  std::string profile = switchValue(args, "--user-data-dir");
  HANDLE lock = INVALID_HANDLE_VALUE;
  if (!profile.empty()) {
    CreateDirectoryW(widen(profile).c_str(), nullptr);
    lock = CreateFileW((widen(profile) + L"\\lockfile").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"KLFakeBrowser";
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  RegisterClassW(&wc);
  auto [width, height] = numberPair(switchValue(args, "--window-size"), {800, 600});
  auto [x, y] = numberPair(switchValue(args, "--window-position"), {CW_USEDEFAULT, CW_USEDEFAULT});
  window = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, x, y, width, height, nullptr, nullptr,
                           instance, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  NotifyWinEvent(EVENT_OBJECT_SHOW, window, OBJID_WINDOW, CHILDID_SELF);

  std::string app = followedAddress(switchValue(args, "--app"));
  std::thread([app] { setTitleFrom(app); }).detach();

  bool piped = false;
  for (const std::string& a : args) piped = piped || a == "--remote-debugging-pipe";
  if (piped) {
    HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(3));
    HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(4));
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) note("no pipe");
    std::thread([in, out] { PipeServer(in, out).serve(); }).detach();
  }

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  note("exit");
  if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
  ExitProcess(0);
}
